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
// the heat the heater brings per ampere, and the cement's own heat: a multiple of its curve over
// the concrete's age where the pour file names the cement, else taken as constant over the days
// the fit looks at. It is fitted by least squares over hour-long windows of the last
// FitDays of the record: each window's rise against the integrals of Ta - T and of I over it,
// which the controller's whole degrees blur far less than a minute's rise.

struct ThermalSample {
    qint64 msecs;
    double concrete;  // °C
    double air;       // °C: the forecast's where it covers the moment, else the record's
    double current;   // A
    // The controller's air byte carries no sign: a record's 0 stands for "0 or below", and is no
    // measure of the air. A window with such a moment counts for nothing.
    bool airKnown = true;
    // °C/h the cement's heat gives at this moment per unit of the fitted scale: its curve over
    // the concrete's age, where the cement is known; 1 (a constant heat) where it is not.
    double hydrationBasis = 1;
    // The share of the heater's power the controller's level gave it (1 at 100 %): the current
    // it draws follows the level in proportion.
    double powerShare = 1;
};

struct ThermalModel {
    double loss = 0;            // 1/h
    double gain = 0;            // °C/h per A
    double hydration = 0;       // °C/h, at the newest sample
    double hydrationScale = 0;  // the fitted multiple of the samples' hydration basis
    double heatingCurrent = 0;  // A the whole heater (100 %) draws while on, over the fitted days
    double errorC = 0;          // root mean square of the windows' predicted rise less the real
    double hoursFitted = 0;
    int windows = 0;
    // How far the loss and the heater's constant may be off, as a share of each: one standard
    // deviation of the fit, the two together. What the plan keeps in hand grows with it.
    double spread = 0;

    // The concrete after `hours` of a constant air and current, from `concrete`.
    double After(double concrete, double air, double current, double hours) const;
};

// What the fit needs and trusts.
inline constexpr std::chrono::hours FitDays{72};
inline constexpr double LeastHoursFitted = 12;
inline constexpr double WorstErrorC = 1.0;

// What a heated concrete element can be. The loss is the share of its lead over the air it loses
// in an hour: 0.6 is a time constant of under two hours (a thin slab bare to the wind), 0.003 one
// of two weeks (a massive block under insulation). The heater's warming per ampere at 230 V is
// 0.38 °C an hour for a cubic metre (2.4 t at 0.9 kJ/(kg K)): 5 is a tenth of a cubic metre with
// a heater that wastes nothing, 0.002 two hundred cubic metres. A cement's own heat never cools
// the concrete, and warms it by at most 5 °C an hour: a rich rapid cement (400 kg of CEM I 52.5 R,
// an adiabatic rise of 60 to 70 K) gives some 2.5 °C an hour at its peak at 20 °C, twice that
// once its own heat has warmed a massive element by 15 K.
inline constexpr double LeastLossPerH = 0.003;
inline constexpr double MostLossPerH = 0.6;
inline constexpr double LeastGainPerA = 0.002;
inline constexpr double MostGainPerA = 5;
inline constexpr double MostHydrationPerH = 5;
// The newest share of the windows the fit is checked on, having been made without them: a model
// that does not foresee them is no model of this pour.
inline constexpr double CheckedShare = 0.25;

// What is known of a pour before its record says (from its pour file): the constants, and one
// standard deviation of each. The fit starts from it and moves to the record as the record
// earns it: each constant's prior counts as much as the windows would that pin it down as
// closely, so that it counts less as the windows grow.
struct ThermalPrior {
    ThermalModel model;  // loss, gain, hydrationScale and heatingCurrent
    double lossSd = 0;
    double gainSd = 0;
    double hydrationSd = 0;  // of the scale
};
// What a window's rise is known to, read in whole degrees at both ends (two roundings of up to
// half a degree each).
inline constexpr double RiseNoiseC = 0.4;

// The model, or why there is none yet ("the record holds 5.2 h of readings; 12 h are needed"),
// said so that a site engineer understands it: a fit outside what a concrete element can be, or
// one that the record's newest hours do not confirm, is no model.
// With a prior, there is a model from the first reading on (the prior alone until windows come),
// the same checks made on it once the record holds LeastHoursFitted of windows.
std::variant<ThermalModel, QString> FitThermalModel(std::span<const ThermalSample> samples,
                                                    const ThermalPrior* prior = nullptr);
