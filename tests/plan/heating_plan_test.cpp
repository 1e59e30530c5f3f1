// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/heating_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A pour that loses a tenth of its lead over the air an hour and gains 8 °C an hour at full heat
// (16 A), planned over two days of steady air.
PlanProblem Problem(double air, double concrete, double maturity, double target) {
    PlanProblem problem;
    problem.model = {.loss = 0.1, .gain = 0.5, .hydration = 0, .heatingCurrent = 16};
    problem.air = std::vector<double>(48, air);
    problem.concrete = concrete;
    problem.maturity = maturity;
    problem.targetMaturity = target;
    problem.present = {20, true};
    return problem;
}

double MinimumConcrete(const Course& course) {
    return *std::min_element(course.concrete.begin(), course.concrete.end());
}

// Enough maturity already, air warm enough: nothing to heat, nothing spent.
TEST(HeatingPlanTest, AReachedTargetInWarmAirHeatsNothing) {
    const PlanProblem problem = Problem(12, 12, 500, 400);
    const HeatingPlan plan = PlanHeating(problem);
    EXPECT_TRUE(plan.reachesTarget);
    for (const HourSetting& hour : plan.hours) EXPECT_FALSE(hour.heating);
    EXPECT_EQ(plan.course.energyKwh, 0);
    EXPECT_EQ(plan.course.reachedAfterHours, 0);
}

// Cold air and the target already reached: the plan heats only to keep the minimum, and the
// controller's low point (the set point less the hysteresis) never goes below it.
TEST(HeatingPlanTest, BelowTheMinimumThePlanOnlyProtects) {
    PlanProblem problem = Problem(-10, 8, 500, 400);
    problem.hysteresis = 3;
    const HeatingPlan plan = PlanHeating(problem);
    EXPECT_TRUE(plan.reachesTarget);
    EXPECT_TRUE(plan.course.limitsKept);
    EXPECT_GE(MinimumConcrete(plan.course), problem.minConcrete);
    // Protection only: the concrete stays near the minimum, for no more than the cheapest
    // constant set point that keeps it.
    EXPECT_LE(MinimumConcrete(plan.course), problem.minConcrete + 2);
    std::optional<double> cheapest;
    for (int setpoint = 0; setpoint <= 30; setpoint += 2) {
        const Course constant = Follow(problem, std::vector<HourSetting>(48, {setpoint, true}));
        if (constant.limitsKept && (!cheapest || constant.energyKwh < *cheapest))
            cheapest = constant.energyKwh;
    }
    ASSERT_TRUE(cheapest);
    EXPECT_LE(plan.course.energyKwh, *cheapest);
}

// A target that needs heat: reached by the deadline, within the limits, and for no more energy
// than the cheapest constant set point that reaches it (found by trying them all), nor than
// holding 20 °C.
TEST(HeatingPlanTest, ATargetIsReachedForNoMoreThanTheBestConstantSetPoint) {
    for (const double air : {2.0, -5.0}) {
        const PlanProblem problem = Problem(air, 10, 0, 1000);
        const HeatingPlan plan = PlanHeating(problem);
        ASSERT_TRUE(plan.reachesTarget) << air;
        EXPECT_GE(plan.course.maturity, problem.targetMaturity);
        EXPECT_TRUE(plan.course.limitsKept);
        std::optional<double> bestConstant;
        for (int setpoint = 0; setpoint <= 30; setpoint += 2) {
            const Course constant = Follow(problem, std::vector<HourSetting>(48, {setpoint, true}));
            if (constant.limitsKept && constant.maturity >= problem.targetMaturity &&
                (!bestConstant || constant.energyKwh < *bestConstant))
                bestConstant = constant.energyKwh;
        }
        ASSERT_TRUE(bestConstant) << air;
        EXPECT_LE(plan.course.energyKwh, *bestConstant + 1e-6) << air;
        const Course held = Follow(problem, std::vector<HourSetting>(48, {20, true}));
        EXPECT_LT(plan.course.energyKwh, held.energyKwh) << air;
        ASSERT_TRUE(plan.course.reachedAfterHours);
        EXPECT_LE(*plan.course.reachedAfterHours, 48);
    }
}

// A target beyond what the limits allow by the deadline: the plan heats as fast as they allow
// and says when the target would come.
TEST(HeatingPlanTest, AnUnreachableTargetHeatsAsFastAsAllowedAndSaysWhen) {
    PlanProblem problem = Problem(2, 10, 0, 2500);
    problem.maxConcrete = 25;
    const HeatingPlan plan = PlanHeating(problem);
    EXPECT_FALSE(plan.reachesTarget);
    EXPECT_TRUE(plan.course.limitsKept);
    ASSERT_TRUE(plan.course.reachedAfterHours);
    EXPECT_GT(*plan.course.reachedAfterHours, 48);
    // Nothing keeps more maturity within the limits than the hottest allowed set point, 24 °C.
    const Course hottest = Follow(problem, std::vector<HourSetting>(48, {24, true}));
    EXPECT_GE(plan.course.maturity, hottest.maturity - 5);
}

// A heater that heats faster than allowed must climb in steps the limit allows.
TEST(HeatingPlanTest, TheConcreteNeverWarmsFasterThanAllowed) {
    PlanProblem problem = Problem(2, 6, 0, 1000);
    problem.maxHeatingPerHour = 3;
    const HeatingPlan plan = PlanHeating(problem);
    EXPECT_TRUE(plan.course.limitsKept);
    double before = problem.concrete;
    for (const double after : plan.course.concrete) {
        EXPECT_LE(after - before, 3 + 1e-9);
        before = after;
    }
}

}  // namespace
