// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "curing/maturity.h"
#include "plan/thermal_model.h"

// The set point for each hour from now to the deadline that reaches the strength's maturity by
// then with the least energy the thermal model predicts, keeping the concrete within its limits.
//
// The controller takes set points 0 to 30 °C in steps of 2 and heats by its hysteresis: it
// switches the heater on when the concrete falls below the set point less the hysteresis and off
// when it reaches the set point, and never heats while the air is at or below its no-heat limit.
// Each hour is simulated in five-minute steps with that switching, so the low point of every
// cycle is checked against the minimum.
//
// The method: dynamic programming over the concrete's temperature (a grid, with the heater's
// state) and the hours, choosing each hour's setting, for the Lagrangian energy - lambda x
// maturity; lambda is found by bisection as the smallest that reaches the target maturity, so
// the plan is the least-energy one that reaches it, up to the grid's rounding and the duality gap
// of the relaxation (a plan between two of lambda's breakpoints may exist that reaches it for a
// little less).

struct HourSetting {
    int setpoint = 0;  // °C, 0 to 30 in twos
    bool heating = false;
    int power = 100;  // %, 0 to 100 in tens: the share of the heater's power it heats with

    friend bool operator==(const HourSetting&, const HourSetting&) = default;
};

// What a change of setting is worth avoiding: a person reads each in the plan, and the
// controller's relay switches at each. About eight minutes of a 16 A heater at 230 V.
inline constexpr double ChangeCostKwh = 0.5;

struct PlanProblem {
    ThermalModel model;
    std::vector<double> air;  // each hour's air from now, °C; its size is the hours to plan
    double concrete = 0;      // now, °C
    bool heaterOn = false;    // now
    double maturity = 0;      // now, in the basis's unit
    double targetMaturity = 0;
    MaturityBasis basis = MaturityBasis::TemperatureTimeFactor;
    MaturitySettings maturitySettings;
    int hysteresis = 2;        // °C
    double noHeatBelow = -15;  // °C of air at or below which the controller does not heat
    double minConcrete = 5;
    double maxConcrete = 65;
    double maxCoolingPerHour = 3;
    double maxHeatingPerHour = 10;
    double voltage = 230;
    HourSetting present;  // what the controller holds now
    // Each hour's price of a kilowatt hour; left empty, the plan minimises the energy itself.
    std::vector<double> price;
    // Each hour's heat of the cement, °C/h; left empty, the model's throughout.
    std::vector<double> hydration;
    // The supply's limit, kW (a breaker): the heater is never run at a power level whose whole
    // draw would break it, and no hour draws more. Where even the lowest level would, an hour's
    // share heated is judged `powerMarginShare` more than the model gives while it is unsure.
    std::optional<double> maxPowerKw;
    double powerMarginShare = 0;
    // How far above the minimum the model's own course must stay where the model alone keeps
    // the concrete from it: in an hour without heating, or with the heater on throughout. Where
    // the controller heats by its hysteresis, its own switching keeps the floor whatever the
    // model's error.
    double modelMarginC = 0;
    // What the plan counts for each change of setting, in kWh at the hour's price: a change is
    // made where it saves more than that, or where a limit needs it.
    double changeCostKwh = ChangeCostKwh;
    // The concrete at the plan's end at least this warm: where a frost follows the plan that the
    // heater alone cannot hold the minimum against, the concrete must meet it warm enough.
    double endFloorC = -100;

    double PriceAt(std::size_t hour) const { return hour < price.size() ? price[hour] : 1; }
    double HydrationAt(std::size_t hour) const {
        return hour < hydration.size() ? hydration[hour] : model.hydration;
    }
};

// What following a schedule hour by hour gives.
struct Course {
    double energyKwh = 0;
    double cost = 0;      // the energy at each hour's price; the energy itself without prices
    double maturity = 0;  // at the end
    bool limitsKept = true;
    std::optional<double> reachedAfterHours;  // the target maturity, from now
    std::vector<double> concrete;             // at the end of each hour
    bool heaterOn = false;                    // at the end of the schedule
};

struct HeatingPlan {
    std::vector<HourSetting> hours;
    bool reachesTarget = false;  // by the last hour, within the limits
    Course course;
    // Where no schedule keeps the limits: how far below the minimum the concrete is expected to
    // fall at worst, and whether the supply's limit is why (the whole heater would keep it).
    double shortOfMinimumC = 0;
    bool supplyTooSmall = false;
};

// The schedule's course; with `beyond`, a target not reached by its end is looked for that many
// hours more, the last hour's setting and air held. The limits count as kept only `margin` °C
// inside them.
Course Follow(const PlanProblem& problem, std::span<const HourSetting> hours, int beyond = 0,
              double margin = 0);

// A setting held for fewer hours than this between two changes is worth merging into its
// neighbour's when the course allows: the relay and a person reading the plan see fewer changes.
inline constexpr std::size_t ShortestRunHours = 4;
// How far inside the limits a steadier course than the one planned must stay, at most: as far as
// the plan made does. The planner's model of the pour is never exact.
inline constexpr double SteadyMarginC = 1.0;

// The power level the plan heats with: the present one (all of the heater when the present heats
// with none), or, where the heater's whole draw at it would break the supply's limit, the highest
// that keeps within it; then no hour can break it, whatever the model's error.
int PowerLevel(const PlanProblem& problem);

// Whether two settings do the same: without heating, the set point and the level do nothing.
bool SameSetting(const HourSetting& a, const HourSetting& b);
// Whether a running program carries a planned setting out now: only one that does something else
// than `held`, and one that heats less only an hour or more after the program's last change
// (`sinceLastChange`, none when it made none): heating more never waits, nor does a lower power
// level, which keeps the supply's limit.
bool CarryOutNow(const HourSetting& held, const HourSetting& planned,
                 std::optional<std::chrono::minutes> sinceLastChange);
// The least concrete at the end of `problem`'s hours from which its heater, heating as hard as
// the supply allows through `airAfter` (each hour's air after them), keeps the minimum (and the
// model's margin); the minimum where nothing more is needed, and the warmest set point where
// even that does not.
double LeastProtectableC(const PlanProblem& problem, std::span<const double> airAfter);

// How many hours change the setting, from `present` on.
int SettingChanges(std::span<const HourSetting> hours, const HourSetting& present);

// The least-cost plan (the least energy without prices) that reaches the target within the limits;
// when none does, the one that reaches the most maturity within them (as fast as the limits allow),
// with when it would reach the target if it went on. Of plans that cost about the same, the one
// with fewer changes. When no schedule keeps the limits, each hour takes the cheapest setting
// that keeps them, or else the one that keeps the concrete nearest them, never beyond the
// supply's limit.
HeatingPlan PlanHeating(const PlanProblem& problem);
