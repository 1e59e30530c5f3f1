// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/maturity.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Worked out by hand: factor = exp(-E/R (1/(273.15 + T) - 1/293.15)), E in J/mol.
TEST(MaturityTest, TheAgeFactorFollowsArrheniusAndTheRuleOfTheActivationEnergy) {
    const struct {
        double temperature;
        std::optional<double> energy;  // kJ/mol; none for Freiesleben Hansen and Pedersen
        double expectedEnergy;
        double expectedFactor;
    } cases[] = {
        {20, std::nullopt, 33.5, 1},         // the reference itself
        {20, 45, 45, 1},                     // at the reference any energy gives 1
        {30, std::nullopt, 33.5, 1.57366},   // above 20 °C the energy stays 33.5
        {10, 33.5, 33.5, 0.615431},          // an energy given holds at every temperature
        {10, std::nullopt, 48.2, 0.497359},  // 33.5 + 1.47 x 10
        {-5, std::nullopt, 70.25, 0.0680676},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temperature);
        const MaturitySettings settings{.activationEnergy = c.energy};
        EXPECT_NEAR(ActivationEnergy(c.temperature, settings), c.expectedEnergy, 1e-9);
        EXPECT_NEAR(AgeFactor(c.temperature, settings), c.expectedFactor, 1e-5);
    }
}

TEST(MaturityTest, AnotherReferenceTemperatureMovesTheFactorsOne) {
    const MaturitySettings settings{.reference = 10, .activationEnergy = 33.5};
    EXPECT_DOUBLE_EQ(AgeFactor(10, settings), 1);
    EXPECT_NEAR(AgeFactor(20, settings), 1 / 0.615431, 1e-4);
}

// The example calibration, fitted by hand: x = ln M, b = Sxy / Sxx = 7.30004,
// a = mean S - b mean x = -35.4469.
TEST(StrengthCurveTest, TheFitGivesBackTheCurveOfItsPoints) {
    const CalibrationPoint lab[] = {{250, 5.1}, {500, 9.8}, {1000, 14.5}, {2000, 20.4}};
    const auto fitted = StrengthCurve::Fit(lab);
    ASSERT_TRUE(fitted);
    EXPECT_NEAR(fitted->b(), 7.300037, 1e-5);
    EXPECT_NEAR(fitted->a(), -35.446868, 1e-5);
    EXPECT_EQ(fitted->Largest(), (CalibrationPoint{2000, 20.4}));

    // Points on a known curve, S = -20 + 5 ln M, give back its a and b.
    std::vector<CalibrationPoint> exact;
    for (const double maturity : {100.0, 300.0, 900.0, 5000.0})
        exact.push_back({maturity, -20 + 5 * std::log(maturity)});
    const auto known = StrengthCurve::Fit(exact);
    ASSERT_TRUE(known);
    EXPECT_NEAR(known->a(), -20, 1e-9);
    EXPECT_NEAR(known->b(), 5, 1e-9);
    EXPECT_NEAR(*known->MaturityFor(5), std::exp(5.0), 1e-6);
}

TEST(StrengthCurveTest, NeedsTwoDifferentMaturitiesAboveZero) {
    const struct {
        const char* what;
        std::vector<CalibrationPoint> points;
        bool fits;
    } cases[] = {
        {"none", {}, false},
        {"one", {{500, 9.8}}, false},
        {"two at one maturity", {{500, 9.8}, {500, 10.2}}, false},
        {"one above zero", {{0, 0}, {500, 9.8}}, false},
        {"two", {{250, 5.1}, {500, 9.8}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StrengthCurve::Fit(c.points).has_value(), c.fits);
    }
}

TEST(StrengthCurveTest, AnEstimateIsNoneAtZeroNeverBelowZeroAndMarkedBeyondTheCalibration) {
    const CalibrationPoint lab[] = {{250, 5.1}, {500, 9.8}, {1000, 14.5}, {2000, 20.4}};
    const StrengthCurve curve = *StrengthCurve::Fit(lab);
    EXPECT_FALSE(curve.At(0).mpa);
    EXPECT_EQ(*curve.At(10).mpa, 0.0);  // the fit gives -18.6 there
    EXPECT_NEAR(*curve.At(1000).mpa, -35.446868 + 7.300037 * std::log(1000.0), 1e-4);
    EXPECT_FALSE(curve.At(2000).beyondCalibration);
    const StrengthEstimate beyond = curve.At(4000);
    EXPECT_TRUE(beyond.beyondCalibration);
    EXPECT_NEAR(*beyond.mpa, -35.446868 + 7.300037 * std::log(4000.0), 1e-4);

    // A calibration whose strength falls with maturity reaches no target.
    const CalibrationPoint falling[] = {{250, 9}, {500, 5}};
    EXPECT_FALSE(StrengthCurve::Fit(falling)->MaturityFor(10));
}

}  // namespace
