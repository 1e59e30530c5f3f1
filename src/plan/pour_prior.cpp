// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/pour_prior.h"

#include <algorithm>
#include <cmath>

#include "curing/maturity.h"

namespace {

constexpr double OutdoorSurfaceResistance = 0.04;  // m² K/W

// m² K/W of each facing: plywood of 21 mm at 0.13 W/(m K) (EN ISO 10456), a curing blanket of
// closed-cell foam or fleece about 0.5, 50 mm of polystyrene board at 0.037 W/(m K) 1.35, a
// plastic sheet nothing worth counting (it stops the evaporation, which is not counted either).
double Resistance(Cover cover) {
    switch (cover) {
        case Cover::Blanket:
            return 0.5;
        case Cover::Insulation:
            return 1.35;
        case Cover::Foil:
        case Cover::None:
            break;
    }
    return 0;
}

double Resistance(Formwork formwork) {
    switch (formwork) {
        case Formwork::Plywood:
            return 0.16;
        case Formwork::Insulated:
            return 0.16 + 1.35;
        case Formwork::Steel:
        case Formwork::None:
        case Formwork::Ground:
            break;
    }
    return 0;
}

// A slab laid on the ground loses into it while the ground warms: over the first days about
// 2 W/(m² K) (a ground of 1.5 W/(m K) and 2 MJ/(m³ K) warmed to some 10 to 20 cm).
constexpr double GroundLoss = 2;

// How far the prior's constants may be off, one standard deviation as a share of each: the loss
// most (wind, wet blankets, edges and openings are not in the file), the heater less (its power
// is known, its share that reaches the concrete not quite), the cement's heat by half.
constexpr double LossShare = 0.5;
constexpr double GainShare = 0.25;
constexpr double HydrationShare = 0.5;
// Without [cement]: none of the typical cement's curve expected, and half of it as likely.
constexpr double UnknownHydrationSd = 0.5;

}  // namespace

double CoverLoss(Cover cover) {
    return 1 / (OutdoorSurfaceResistance + Resistance(cover));
}

double FaceLoss(Formwork formwork, Cover cover) {
    if (formwork == Formwork::Ground) return GroundLoss;
    return 1 / (OutdoorSurfaceResistance + Resistance(formwork) + Resistance(cover));
}

CementHeat CementHeatOf(const CementSettings& cement) {
    // The heat a cement gives in all at a water-cement ratio of about 0.45 (some 70 % of its
    // clinker's 450 to 520 kJ/kg hydrates) falls with the share of slag or fly ash in it: CEM II
    // holds 6 to 35 %, CEM III 36 to 95 % (EN 197-1; its low-heat cements give at most 270 J/g in
    // seven days). A higher strength class and an R cement are ground finer and release more,
    // sooner. Time scales and shapes as Schindler and Folliard (2005) fitted them to such cements.
    constexpr double Joules[] = {330e3, 300e3, 250e3, 250e3, 240e3};
    constexpr double Tau[] = {16, 20, 30, 28, 28};
    constexpr double Beta[] = {0.9, 0.85, 0.75, 0.8, 0.8};
    const auto type = static_cast<std::size_t>(std::clamp(cement.type, 1, 5) - 1);
    const double classSteps = (cement.strengthClass - 42.5) / 10;  // -1, 0 or 1
    CementHeat heat{Joules[type] * (1 + 0.1 * classSteps) + (cement.rapid ? 20e3 : 0),
                    Tau[type] * (1 - 0.2 * classSteps) * (cement.rapid ? 0.85 : 1), Beta[type]};
    return heat;
}

const CementSettings& TypicalCement() {
    static const CementSettings typical{.type = 2, .strengthClass = 42.5, .contentKgM3 = 300};
    return typical;
}

const CementSettings& CementOf(const Pour& pour) {
    return pour.cement ? *pour.cement : TypicalCement();
}

double HydrationRate(const CementSettings& cement, double ageHours, double celsius) {
    const CementHeat heat = CementHeatOf(cement);
    const double age = std::max(ageHours, 0.25);
    const double ratio = std::pow(heat.tauHours / age, heat.beta);
    const double perHour = std::exp(-ratio) * heat.beta * ratio / age;
    const MaturitySettings arrhenius;
    return cement.contentKgM3 * heat.joulesPerKg * perHour * AgeFactor(celsius, arrhenius) /
           HeatCapacityJPerM3K;
}

std::optional<ThermalPrior> PriorOf(const Pour& pour, double ageHours, double celsius) {
    if (!pour.body || !pour.heater) return std::nullopt;
    const ElementSettings& body = *pour.body;
    const double volume = body.Volume();
    const double face = body.FaceArea();
    const double wattsPerKelvin =
        body.shape == ElementShape::Slab
            ? face * (CoverLoss(body.cover) + FaceLoss(body.formwork, Cover::None))
            : 2 * face * FaceLoss(body.formwork, body.cover);
    const double capacity = volume * HeatCapacityJPerM3K;
    const double current = pour.heater->currentA ? *pour.heater->currentA
                                                 : *pour.heater->powerKw * 1000 / pour.voltage;
    ThermalPrior prior;
    prior.model.loss = wattsPerKelvin * 3600 / capacity;
    prior.model.gain = pour.voltage * HeaterEfficiency * 3600 / capacity;
    prior.model.heatingCurrent = current;
    // The cement's heat is its curve, of which the fit finds the multiple: the named cement's,
    // expected whole, or the typical one's, of which none is expected.
    prior.model.hydrationScale = pour.cement ? 1 : 0;
    prior.model.hydration = pour.cement ? HydrationRate(*pour.cement, ageHours, celsius) : 0;
    prior.lossSd = LossShare * prior.model.loss;
    prior.gainSd = GainShare * prior.model.gain;
    prior.hydrationSd = pour.cement ? HydrationShare : UnknownHydrationSd;
    prior.model.spread = std::hypot(LossShare, GainShare);
    return prior;
}
