// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/heating_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>
#include <string>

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
    // Protection only: the concrete stays near the minimum (within the controller's swing), for
    // no more than the cheapest constant set point that keeps it.
    EXPECT_LE(MinimumConcrete(plan.course), problem.minConcrete + problem.hysteresis);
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

// Four days of a winter's air with a cold front: the programme's grids once made plans a fifth
// dearer than a set point held throughout; the plan is never worse than the best of them.
TEST(HeatingPlanTest, OverAColdWeekThePlanCostsNoMoreThanTheBestConstantSetPoint) {
    for (const auto& [loss, target] : {std::pair{0.09, 2000.0}, std::pair{0.12, 1700.0}}) {
        PlanProblem problem = Problem(0, 12, 0, target);
        problem.model = {.loss = loss, .gain = 0.19, .hydration = 0, .heatingCurrent = 16};
        problem.air.clear();
        for (int hour = 0; hour < 96; ++hour)
            problem.air.push_back(-2 - 4 * std::cos(2 * M_PI * (hour - 12) / 24) -
                                  (hour > 54 ? 8 : 0));
        const HeatingPlan plan = PlanHeating(problem);
        ASSERT_TRUE(plan.reachesTarget) << loss;
        std::optional<double> bestConstant;
        for (int setpoint = 0; setpoint <= 30; setpoint += 2) {
            const Course constant = Follow(problem, std::vector<HourSetting>(96, {setpoint, true}));
            if (constant.limitsKept && constant.maturity >= target &&
                (!bestConstant || constant.energyKwh < *bestConstant))
                bestConstant = constant.energyKwh;
        }
        ASSERT_TRUE(bestConstant) << loss;
        EXPECT_LE(plan.course.energyKwh, *bestConstant + 1e-6) << loss;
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

// One hour worked by hand: the concrete at 17.5 °C, the heater off, a set point of 20 °C with a
// hysteresis of 3, in air at 10 °C. The heater must not start until the concrete is below 17 °C:
// at 10 + 7.5 exp(-0.1 t) that is after 41.4 minutes, so at the 45th of the hour's five-minute
// steps, and it heats for the last quarter hour: 16 A at 230 V for 0.25 h is 0.92 kWh.
TEST(HeatingPlanTest, TheHeaterStartsOnlyBelowTheSetPointLessTheHysteresis) {
    PlanProblem problem = Problem(10, 17.5, 0, 1e6);
    problem.air.resize(1);
    problem.hysteresis = 3;
    problem.heaterOn = false;
    const Course hour = Follow(problem, std::vector<HourSetting>{{20, true}});
    EXPECT_NEAR(hour.energyKwh, 0.92, 1e-9);
}

// Air at -10 °C and the target reached: only protection is left, and the cheapest set point that
// keeps a hysteresis of 2 above the minimum of 5 °C is exactly 8 °C (6 °C would let the concrete
// fall to 4): the plan protects at 8 °C, and never below it. A target far out of reach heats at the
// hottest set point the controller takes, 30 °C, and never at one it does not.
TEST(HeatingPlanTest, SetPointsAreTheControllersFromTheCheapestToTheHottest) {
    PlanProblem protecting = Problem(-10, 8, 500, 400);
    const HeatingPlan protection = PlanHeating(protecting);
    ASSERT_TRUE(protection.course.limitsKept);
    int atEight = 0;
    int warmer = 0;
    for (const HourSetting& hour : protection.hours) {
        if (!hour.heating) continue;
        EXPECT_GE(hour.setpoint, 8);
        (hour.setpoint == 8 ? atEight : warmer) += 1;
    }
    EXPECT_GT(atEight, warmer);  // warmer only while the concrete is brought up from 8 °C

    PlanProblem pressing = Problem(-10, 20, 0, 1e5);
    const HeatingPlan hottest = PlanHeating(pressing);
    EXPECT_FALSE(hottest.reachesTarget);
    int highest = 0;
    for (const HourSetting& hour : hottest.hours) {
        EXPECT_GE(hour.setpoint, 0);
        EXPECT_LE(hour.setpoint, 30);
        EXPECT_EQ(hour.setpoint % 2, 0);
        if (hour.heating) highest = std::max(highest, hour.setpoint);
    }
    EXPECT_EQ(highest, 30);
}

// Concrete held at 20 °C gains 30 °C·h an hour above the datum of -10 °C: a target of 45 °C·h
// is reached half way through the second hour.
TEST(HeatingPlanTest, TheTargetsMomentIsFoundWithinTheHour) {
    PlanProblem problem = Problem(20, 20, 0, 45);
    problem.maturitySettings.datum = -10;
    const Course course = Follow(problem, std::vector<HourSetting>(3, {0, false}));
    ASSERT_TRUE(course.reachedAfterHours);
    EXPECT_NEAR(*course.reachedAfterHours, 1.5, 1.0 / 60);
}

// A target that needs heat in a day and night of air: the plan changes its setting only where it
// pays, well under once in four hours, never for an hour or two where a neighbouring setting
// would do, and never hour by hour between settings that do the same.
TEST(HeatingPlanTest, ThePlanChangesItsSettingOnlyWhereItPays) {
    PlanProblem problem = Problem(0, 12, 0, 1200);
    for (std::size_t hour = 0; hour < problem.air.size(); ++hour)
        problem.air[hour] = -2 - 4 * std::cos(2 * M_PI * static_cast<double>(hour) / 24);
    const HeatingPlan plan = PlanHeating(problem);
    ASSERT_TRUE(plan.reachesTarget);
    EXPECT_LE(SettingChanges(plan.hours, problem.present), 10) << plan.hours.size();
    for (std::size_t hour = 1; hour < plan.hours.size(); ++hour) {
        if (!plan.hours[hour].heating) {
            EXPECT_EQ(plan.hours[hour].setpoint, plan.hours[hour - 1].setpoint) << hour;
        }
    }
}

// Each hour's energy of the plan's course, kWh.
std::vector<double> HourlyEnergy(const PlanProblem& problem, std::span<const HourSetting> hours) {
    std::vector<double> energy;
    double before = 0;
    for (std::size_t hour = 1; hour <= hours.size(); ++hour) {
        const double upTo = Follow(problem, hours.first(hour)).energyKwh;
        energy.push_back(upTo - before);
        before = upTo;
    }
    return energy;
}

// A massive element keeps its heat for a day: with a low rate eight hours a night and a high one
// by day, the plan buys its heat at night, for less than the least-energy plan costs at the same
// prices, the target and the limits kept.
TEST(HeatingPlanTest, WithATariffThePlanBuysTheCheapHours) {
    PlanProblem problem = Problem(-5, 10, 0, 1400);
    problem.model.loss = 0.03;
    PlanProblem priced = problem;
    for (std::size_t hour = 0; hour < problem.air.size(); ++hour)
        priced.price.push_back(hour % 24 < 8 ? 1.0 : 3.0);
    const HeatingPlan least = PlanHeating(problem);
    const HeatingPlan cheapest = PlanHeating(priced);
    ASSERT_TRUE(least.reachesTarget);
    ASSERT_TRUE(cheapest.reachesTarget);
    const double leastCost = Follow(priced, least.hours).cost;
    EXPECT_LT(cheapest.course.cost, 0.85 * leastCost);
    EXPECT_DOUBLE_EQ(least.course.cost, least.course.energyKwh);
    const std::vector<double> hourly = HourlyEnergy(priced, cheapest.hours);
    double night = 0;
    for (std::size_t hour = 0; hour < hourly.size(); ++hour)
        night += hour % 24 < 8 ? hourly[hour] : 0;
    EXPECT_GT(night, 0.6 * cheapest.course.energyKwh);
}

// A supply shared with the site: no hour of the plan draws more than the limit, though the plan
// without it would; the target is still reached where the limit allows it, and where it does not,
// the plan says so.
TEST(HeatingPlanTest, ThePowerLimitIsKeptEveryHour) {
    PlanProblem problem = Problem(-5, 10, 0, 1100);
    const HeatingPlan free = PlanHeating(problem);
    const std::vector<double> freeHours = HourlyEnergy(problem, free.hours);
    ASSERT_GT(*std::max_element(freeHours.begin(), freeHours.end()), 2.0);
    problem.maxPowerKw = 2.0;
    const HeatingPlan limited = PlanHeating(problem);
    ASSERT_TRUE(limited.reachesTarget);
    for (const double energy : HourlyEnergy(problem, limited.hours)) EXPECT_LE(energy, 2.0 + 1e-6);
    problem.maxPowerKw = 0.3;
    EXPECT_FALSE(PlanHeating(problem).reachesTarget);
}

// Frost that the heater cannot hold the concrete against (at full heat it would settle at
// 1.5 °C): every hour heats as hard as the heater can, however cheaply a lower set point would
// hold the concrete below its minimum.
TEST(HeatingPlanTest, AHeaterTooSmallForTheFrostHeatsAsHardAsItCan) {
    PlanProblem problem = Problem(-13.7, 5, 500, 400);
    problem.model = {.loss = 0.1275, .gain = 0.114, .hydration = 0.12, .heatingCurrent = 16};
    problem.present = {8, true};
    const HeatingPlan plan = PlanHeating(problem);
    EXPECT_FALSE(plan.course.limitsKept);
    EXPECT_GT(plan.shortOfMinimumC, 3);
    const Course hardest = Follow(problem, std::vector<HourSetting>(48, {30, true}));
    for (std::size_t hour = 0; hour < plan.hours.size(); ++hour)
        EXPECT_GE(plan.course.concrete[hour], hardest.concrete[hour] - 0.05)
            << "hour " << hour << ": " << plan.hours[hour].setpoint;
}

// Planned afresh every hour over a day of a winter day's swing, each plan's first hour carried
// out on the model itself: the setting changes where a change pays for itself, never twice
// within four hours, and the minimum is kept. Set point, heating and power level all count; a
// setting whose heater does the same as the one before is no change.
TEST(HeatingPlanTest, PlannedEveryHourTheSettingChangesRarely) {
    PlanProblem problem = Problem(0, 12, 400, 1400);
    problem.model = {.loss = 0.075, .gain = 0.19, .hydration = 0.3, .heatingCurrent = 16};
    for (std::size_t hour = 0; hour < problem.air.size(); ++hour)
        problem.air[hour] = -6 + 4 * std::sin(static_cast<double>(hour) * 2 * M_PI / 24);
    problem.present = {12, true};
    std::vector<int> changedAt;
    double lowest = problem.concrete;
    for (int hour = 0; hour < 24; ++hour) {
        const HourSetting setting = PlanHeating(problem).hours.front();
        if (!SameSetting(setting, problem.present)) changedAt.push_back(hour);
        const Course course = Follow(problem, std::span(&setting, 1));
        problem.concrete = course.concrete.front();
        problem.heaterOn = course.heaterOn;
        problem.maturity = course.maturity;
        problem.present = setting;
        problem.air.erase(problem.air.begin());
        lowest = std::min(lowest, problem.concrete);
    }
    EXPECT_LE(changedAt.size(), 6u);
    for (std::size_t change = 1; change < changedAt.size(); ++change)
        EXPECT_GE(changedAt[change] - changedAt[change - 1], 4)
            << "changes at hours " << changedAt[change - 1] << " and " << changedAt[change];
    EXPECT_GE(lowest, problem.minConcrete);
}

// While the model is unsure, an hour it alone keeps from the minimum (without heating) ends
// the margin above it; the plan without the margin lets such hours come nearer.
TEST(HeatingPlanTest, WhereTheModelAloneKeepsTheMinimumItKeepsItsMargin) {
    PlanProblem problem = Problem(-5, 16, 1000, 1000);
    problem.present = {16, false};
    const auto nearest = [](const PlanProblem& p, const HeatingPlan& plan) {
        double lowest = 1e9;
        for (std::size_t hour = 0; hour < plan.hours.size(); ++hour)
            if (!plan.hours[hour].heating) lowest = std::min(lowest, plan.course.concrete[hour]);
        return lowest - p.minConcrete;
    };
    const HeatingPlan bold = PlanHeating(problem);
    ASSERT_TRUE(bold.course.limitsKept);
    EXPECT_LT(nearest(problem, bold), 2);
    problem.modelMarginC = 2;
    const HeatingPlan careful = PlanHeating(problem);
    ASSERT_TRUE(careful.course.limitsKept);
    EXPECT_GE(nearest(problem, careful), 2 - 1e-6);
    EXPECT_GE(MinimumConcrete(careful.course), problem.minConcrete);
}

struct CarryOutCase {
    const char* what;
    HourSetting held;
    HourSetting planned;
    std::optional<int> minutesSinceChange;
    bool now;
};

class CarryOutTest : public testing::TestWithParam<CarryOutCase> {};

TEST_P(CarryOutTest, ChangesOnlyWhatDiffersAndHeatsLessAtMostHourly) {
    const CarryOutCase& c = GetParam();
    EXPECT_EQ(CarryOutNow(c.held, c.planned,
                          c.minutesSinceChange
                              ? std::optional(std::chrono::minutes(*c.minutesSinceChange))
                              : std::nullopt),
              c.now);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CarryOutTest,
    testing::Values(
        CarryOutCase{"the same", {16, true}, {16, true}, std::nullopt, false},
        CarryOutCase{"off at another set point", {20, false}, {8, false}, 90, false},
        CarryOutCase{"cooler, first change", {20, true}, {14, true}, std::nullopt, true},
        CarryOutCase{"cooler, soon after a change", {20, true}, {14, true}, 20, false},
        CarryOutCase{"cooler, an hour after", {20, true}, {14, true}, 60, true},
        CarryOutCase{"off, soon after a change", {20, true}, {20, false}, 20, false},
        CarryOutCase{"warmer, soon after a change", {14, true}, {16, true}, 5, true},
        CarryOutCase{"on, soon after a change", {14, false}, {8, true}, 5, true},
        CarryOutCase{
            "a lower level, soon after a change", {16, true, 100}, {16, true, 60}, 5, true},
        CarryOutCase{
            "a higher level, soon after a change", {16, true, 60}, {16, true, 100}, 5, true},
        CarryOutCase{
            "off at another level", {16, false, 100}, {16, false, 60}, std::nullopt, false}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
