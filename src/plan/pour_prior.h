// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "curing/pour_file.h"
#include "plan/thermal_model.h"

// What a pour file's description of the element, its heater and its cement says of how the pour
// warms and cools, before a reading: the planner's prior. The numbers behind it (how much heat a
// facing lets through, what a cement gives and how fast) are here and nowhere else; the planner
// page of the docs gives their sources.

// A cubic metre of concrete: 2400 kg at 0.9 kJ/(kg K).
inline constexpr double HeatCapacityJPerM3K = 2.16e6;
// The share of the heater's power that warms the concrete (cast-in wires give nearly all of it,
// a mat under a blanket less).
inline constexpr double HeaterEfficiency = 0.9;

// The heat a face of the element loses to the air, W/(m² K): its facing's resistance and the
// outdoor surface's (EN ISO 6946: 0.04 m² K/W in wind).
double FaceLoss(Formwork formwork, Cover cover);
double CoverLoss(Cover cover);

// The cement's heat: J per kilogram of cement released in all, and the time scale and shape of
// its release over the equivalent age at 20 °C (degree of hydration exp(-(tau/te)^beta)).
struct CementHeat {
    double joulesPerKg = 0;
    double tauHours = 0;
    double beta = 0;
};
CementHeat CementHeatOf(const CementSettings& cement);
// The cement a pour file that names none is taken to hold, for the shape of its heat over the
// concrete's age: a blended Portland cement of the middle class (CEM II/A 42.5 N), 300 kg/m³, the
// commonest in ready-mixed concrete. Its heat is then a fitted multiple of this curve, of which
// the prior expects none.
const CementSettings& TypicalCement();
// The pour file's cement, or the typical one.
const CementSettings& CementOf(const Pour& pour);
// °C an hour the cement warms the concrete on its own at an equivalent age of `ageHours`, with
// the concrete at `celsius`.
double HydrationRate(const CementSettings& cement, double ageHours, double celsius);

// The prior at the pour's present equivalent age and temperature; none unless the pour file
// describes both the element and its heater. Without [cement] the cement's heat is taken as none
// of the typical cement's curve, with a wide spread: the prior never counts on heat it was not
// told of.
std::optional<ThermalPrior> PriorOf(const Pour& pour, double ageHours, double celsius);
