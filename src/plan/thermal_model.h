// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>
#include <span>
#include <variant>

// How this pour's concrete warms and cools, learnt from its own record:
//
//     dT/dt = loss (Ta - T) + gain I + hydration
//
// T the concrete's temperature, Ta the air's, I the heater's current: the heat lost to the air,
// the heat the heater brings per ampere, and the cement's own heat, taken as constant over the
// days the fit looks at. It is fitted by least squares over hour-long windows of the last
// FitDays of the record: each window's rise against the integrals of Ta - T and of I over it,
// which the controller's whole degrees blur far less than a minute's rise.

struct ThermalSample {
    qint64 msecs;
    double concrete;  // °C
    double air;       // °C: the forecast's where it covers the moment, else the record's
    double current;   // A
};

struct ThermalModel {
    double loss = 0;            // 1/h
    double gain = 0;            // °C/h per A
    double hydration = 0;       // °C/h
    double heatingCurrent = 0;  // A the heater drew while on, over the fitted days
    double errorC = 0;          // root mean square of the windows' predicted rise less the real
    double hoursFitted = 0;
    int windows = 0;

    // The concrete after `hours` of a constant air and current, from `concrete`.
    double After(double concrete, double air, double current, double hours) const;
};

// What the fit needs and trusts.
inline constexpr std::chrono::hours FitDays{72};
inline constexpr double LeastHoursFitted = 12;
inline constexpr double WorstErrorC = 1.0;

// The model, or why there is none yet ("the record holds 5.2 h of readings; 12 h are needed").
std::variant<ThermalModel, QString> FitThermalModel(std::span<const ThermalSample> samples);
