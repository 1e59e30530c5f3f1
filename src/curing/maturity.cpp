// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/maturity.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double GasConstant = 8.314;  // J/(mol K)
constexpr double Kelvin = 273.15;

}  // namespace

double ActivationEnergy(double temperature, const MaturitySettings& settings) {
    if (settings.activationEnergy) return *settings.activationEnergy;
    // Below 20 °C the energy grows by 1.47 kJ/mol for each degree: 10 °C gives 33.5 + 14.7 = 48.2.
    // Both branches give 33.5 at 20 °C, so there is no jump.
    return temperature >= 20 ? 33.5 : 33.5 + 1.47 * (20 - temperature);
}

double AgeFactor(double temperature, const MaturitySettings& settings) {
    const double energy = ActivationEnergy(temperature, settings) * 1000;
    // At the reference temperature the bracket is 0 and the factor 1. At 10 °C, with the reference
    // at 20 and no energy set, 48200 / 8.314 times 0.0001205 is about 0.70, so an hour counts as
    // exp(-0.70), about 0.5 h.
    return std::exp(-energy / GasConstant *
                    (1 / (Kelvin + temperature) - 1 / (Kelvin + settings.reference)));
}

std::optional<StrengthCurve> StrengthCurve::Fit(std::span<const CalibrationPoint> points) {
    std::vector<CalibrationPoint> used;
    std::copy_if(points.begin(), points.end(), std::back_inserter(used),
                 [](const CalibrationPoint& point) { return point.maturity > 0; });
    if (used.size() < 2) return std::nullopt;
    double meanX = 0;
    double meanS = 0;
    for (const CalibrationPoint& point : used) {
        meanX += std::log(point.maturity);
        meanS += point.strength;
    }
    meanX /= static_cast<double>(used.size());
    meanS /= static_cast<double>(used.size());
    double spread = 0;
    double together = 0;
    for (const CalibrationPoint& point : used) {
        const double x = std::log(point.maturity) - meanX;
        spread += x * x;
        together += x * (point.strength - meanS);
    }
    // All at one maturity: no line through them.
    if (spread <= 0) return std::nullopt;
    StrengthCurve curve;
    curve.b_ = together / spread;
    // The least-squares line passes through the two means, which fixes the intercept once the
    // slope is known.
    curve.a_ = meanS - curve.b_ * meanX;
    curve.largest_ = *std::max_element(used.begin(), used.end(),
                                       [](const CalibrationPoint& x, const CalibrationPoint& y) {
                                           return x.maturity < y.maturity;
                                       });
    return curve;
}

StrengthEstimate StrengthCurve::At(double maturity) const {
    // The logarithm has no finite value here, so the estimate stays empty.
    if (maturity <= 0) return {};
    return {std::max(0.0, a_ + b_ * std::log(maturity)), maturity > largest_.maturity};
}

std::optional<double> StrengthCurve::MaturityFor(double strength) const {
    if (b_ <= 0) return std::nullopt;
    // Solves the line that At uses for the maturity.
    return std::exp((strength - a_) / b_);
}
