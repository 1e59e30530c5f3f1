// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/heating_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "controller/heating_rule.h"
#include "controller/values.h"

namespace {

constexpr int StepsPerHour = 12;
constexpr double StepHours = 1.0 / StepsPerHour;
// Heating off, then heating allowed at each set point the controller takes.
constexpr int Actions = 1 + (SetpointRange.highest - SetpointRange.lowest) / SetpointRange.step + 1;
// Transitions kept at once: the grid coarsens for long horizons to stay within it.
constexpr std::size_t TransitionBudget = 1'500'000;
constexpr double Infinite = std::numeric_limits<double>::infinity();
// Cells of the maturity still missing, in the planner that tracks it.
constexpr int DeficitCells = 32;
// What ending a cell short of the target costs: far more than any energy, yet finite, so that it
// can be interpolated.
constexpr float ShortOfTarget = 1e7F;

// `level`: the power level heating runs at.
HourSetting ActionSetting(int action, const HourSetting& present, int level) {
    if (action == 0) return {present.setpoint, false, present.power};
    return {SetpointRange.lowest + SetpointRange.step * (action - 1), true, level};
}

// One hour under one setting, from a concrete temperature and the heater's state.
struct Hour {
    double concrete;
    bool heaterOn;
    double energyKwh = 0;
    double maturity = 0;
    bool withinLimits = true;
    bool powerKept = true;
    // How far the course went below the minimum or above the maximum, °C: concrete already
    // outside a limit is judged by how far it stays out, so that heating it back counts.
    double shortC = 0;
    double overC = 0;
    double lowest = 0;  // °C
};

class Simulator {
  public:
    explicit Simulator(const PlanProblem& problem)
        : p_(problem), decay_(std::exp(-problem.model.loss * StepHours)) {}

    // `margin`: how far inside the limits the hour must stay.
    Hour Run(double concrete, bool heaterOn, std::size_t at, const HourSetting& setting,
             double margin = 0) const {
        const double air = p_.air[std::min(at, p_.air.size() - 1)];
        const double hydration = p_.HydrationAt(at);
        Hour hour{concrete, heaterOn};
        const HeatingRule rule{.allowed = setting.heating,
                               .setpoint = static_cast<double>(setting.setpoint),
                               .hysteresis = static_cast<double>(p_.hysteresis),
                               .noHeatBelow = p_.noHeatBelow};
        // Concrete already outside a limit must not go further out; inside, it must stay in.
        const double lower = concrete < p_.minConcrete ? concrete : p_.minConcrete + margin;
        const double upper = concrete > p_.maxConcrete ? concrete : p_.maxConcrete - margin;
        double t = concrete;
        double lowest = concrete;
        double highest = concrete;
        int onSteps = 0;
        const double heatingCurrent =
            p_.model.heatingCurrent * std::clamp(setting.power, 0, 100) / 100.0;
        for (int step = 0; step < StepsPerHour; ++step) {
            hour.heaterOn = HeaterOn(rule, air, t, hour.heaterOn) && heatingCurrent > 0;
            onSteps += hour.heaterOn ? 1 : 0;
            const double current = hour.heaterOn ? heatingCurrent : 0;
            const double settled = air + (p_.model.gain * current + hydration) / p_.model.loss;
            const double next = settled + (t - settled) * decay_;
            hour.energyKwh += p_.voltage * current * StepHours / 1000;
            hour.maturity += Rate((t + next) / 2) * StepHours;
            t = next;
            lowest = std::min(lowest, t);
            highest = std::max(highest, t);
        }
        hour.lowest = lowest;
        hour.shortC = std::max(0.0, p_.minConcrete - lowest);
        hour.overC = std::max(0.0, highest - p_.maxConcrete);
        if (lowest < lower - 1e-9 || highest > upper + 1e-9) hour.withinLimits = false;
        // The controller holds the floor where it heats below its set point less the
        // hysteresis and that is above the floor, and the heater is not on throughout.
        const bool controlled = setting.heating && setting.setpoint - p_.hysteresis >= lower &&
                                air > p_.noHeatBelow && onSteps < StepsPerHour;
        // Left to the model, the concrete never goes further below the raised floor than it
        // starts.
        if (!controlled && p_.modelMarginC > 0 &&
            lowest < std::min(concrete, lower + p_.modelMarginC) - 1e-9)
            hour.withinLimits = false;
        if (concrete - t > p_.maxCoolingPerHour - margin + 1e-9) hour.withinLimits = false;
        if (t - concrete > p_.maxHeatingPerHour - margin + 1e-9) hour.withinLimits = false;
        // The model's share of the hour heated is unsure, the heater's whole draw at its level is
        // not: an hour never draws more than that.
        const double wholeKwh = p_.voltage * heatingCurrent / 1000;
        if (p_.maxPowerKw && std::min(hour.energyKwh * (1 + p_.powerMarginShare), wholeKwh) >
                                 *p_.maxPowerKw + 1e-9) {
            hour.powerKept = false;
            hour.withinLimits = false;
        }
        hour.concrete = t;
        return hour;
    }

  private:
    // Maturity an hour at `t` °C adds.
    double Rate(double t) const {
        if (p_.basis == MaturityBasis::TemperatureTimeFactor)
            return std::max(0.0, t - p_.maturitySettings.datum);
        return AgeFactor(t, p_.maturitySettings);
    }

    const PlanProblem& p_;
    double decay_;
};

struct Transition {
    int next = -1;  // state index; -1 when the hour breaks a limit
    float energy = 0;
    float maturity = 0;
};

// The temperature grid, with the heater's state: index = 2 x cell + on.
class Grid {
  public:
    Grid(const PlanProblem& problem) {
        low_ = std::min(problem.concrete, problem.minConcrete) - 5;
        const double high = std::max(problem.concrete, problem.maxConcrete) + 1;
        const std::size_t hours = std::max<std::size_t>(problem.air.size(), 1);
        const std::size_t cells =
            std::clamp<std::size_t>(TransitionBudget / (hours * Actions * 2), 40, 400);
        step_ = std::max(0.1, (high - low_) / static_cast<double>(cells - 1));
        cells_ = static_cast<int>(std::ceil((high - low_) / step_)) + 1;
    }
    int States() const { return 2 * cells_; }
    // What rounding to the grid may hide of an hour's course: the plan keeps that far inside
    // the limits, so that the course itself keeps them.
    double Margin() const { return std::max(0.3, step_); }
    double Temperature(int state) const { return low_ + step_ * (state / 2); }
    bool On(int state) const { return state % 2 == 1; }
    int State(double temperature, bool on) const {
        const int cell =
            std::clamp(static_cast<int>(std::lround((temperature - low_) / step_)), 0, cells_ - 1);
        return 2 * cell + (on ? 1 : 0);
    }

  private:
    double low_;
    double step_;
    int cells_;
};

class Planner {
  public:
    Planner(const PlanProblem& problem, double extraMargin)
        : p_(problem),
          grid_(problem),
          hours_(static_cast<int>(problem.air.size())),
          margin_(grid_.Margin() + extraMargin),
          level_(PowerLevel(problem)) {
        const Simulator simulator(problem);
        const int states = grid_.States();
        transitions_.resize(static_cast<std::size_t>(hours_) * states * Actions);
        for (int hour = 0; hour < hours_; ++hour)
            for (int state = 0; state < states; ++state)
                for (int action = 0; action < Actions; ++action) {
                    const Hour result = simulator.Run(
                        grid_.Temperature(state), grid_.On(state), static_cast<std::size_t>(hour),
                        ActionSetting(action, problem.present, level_));
                    Transition& transition = At(hour, state, action);
                    if (!result.withinLimits) continue;
                    transition.next = grid_.State(result.concrete, result.heaterOn);
                    transition.energy = static_cast<float>(
                        result.energyKwh * problem.PriceAt(static_cast<std::size_t>(hour)));
                    transition.maturity = static_cast<float>(result.maturity);
                }
    }

    // The least-energy schedule that ends with no maturity left to gain, by dynamic programming
    // over the temperature grid and the maturity still missing (DeficitCells cells from none to
    // what is missing now, the value between two cells interpolated); none when no schedule
    // within the limits gains it all. Each hour's setting is chosen from the course itself, as
    // in Solve.
    std::optional<std::vector<HourSetting>> SolveReaching() const {
        const double missing = p_.targetMaturity - p_.maturity;
        const int states = grid_.States();
        const int cells = DeficitCells + 1;
        const double cell = missing / DeficitCells;
        std::vector<std::vector<float>> value(hours_ + 1,
                                              std::vector<float>(std::size_t(states) * cells));
        for (int state = 0; state < states; ++state)
            for (int k = 0; k < cells; ++k)
                value[hours_][std::size_t(state) * cells + k] =
                    EndsTooCold(state) ? std::numeric_limits<float>::max()
                                       : ShortOfTarget * static_cast<float>(k);
        const auto later = [&](int hour, int state, double deficit) {
            const double at = std::clamp(deficit / cell, 0.0, double(DeficitCells));
            const int below = std::min(static_cast<int>(at), DeficitCells - 1);
            const double share = at - below;
            const float* row = &value[hour][std::size_t(state) * cells];
            return (1 - share) * row[below] + share * row[below + 1];
        };
        for (int hour = hours_ - 1; hour >= 0; --hour) {
            for (int state = 0; state < states; ++state) {
                for (int k = 0; k < cells; ++k) {
                    double best = Infinite;
                    for (int action = 0; action < Actions; ++action) {
                        const Transition& t = At(hour, state, action);
                        if (t.next < 0) continue;
                        best = std::min(best,
                                        t.energy + later(hour + 1, t.next, k * cell - t.maturity));
                    }
                    value[hour][std::size_t(state) * cells + k] =
                        best == Infinite ? std::numeric_limits<float>::max()
                                         : static_cast<float>(best);
                }
            }
        }
        std::optional<std::vector<HourSetting>> schedule = Forward(
            [&](int hour, const Hour& result, double missingBefore) {
                return result.energyKwh * p_.PriceAt(static_cast<std::size_t>(hour)) +
                       later(hour + 1, grid_.State(result.concrete, result.heaterOn),
                             missingBefore - result.maturity);
            },
            missing);
        return schedule;
    }

    // The schedule that minimises energy - lambda x maturity, or none when every schedule breaks
    // a limit. The values come from the grid; each hour's setting is then chosen from the
    // course's own temperature, simulated as it is, so that the grid's rounding cannot carry the
    // course away from what was planned.
    std::optional<std::vector<HourSetting>> Solve(double lambda) const {
        const int states = grid_.States();
        std::vector<std::vector<double>> value(hours_ + 1, std::vector<double>(states, 0.0));
        for (int state = 0; state < states; ++state)
            if (EndsTooCold(state)) value[hours_][state] = Infinite;
        for (int hour = hours_ - 1; hour >= 0; --hour) {
            const std::vector<double>& later = value[hour + 1];
            for (int state = 0; state < states; ++state) {
                double best = Infinite;
                for (int action = 0; action < Actions; ++action) {
                    const Transition& t = At(hour, state, action);
                    if (t.next < 0 || later[t.next] == Infinite) continue;
                    best = std::min(best, t.energy - lambda * t.maturity + later[t.next]);
                }
                value[hour][state] = best;
            }
        }
        if (value[0][grid_.State(p_.concrete, p_.heaterOn)] == Infinite) return std::nullopt;
        return Forward(
            [&](int hour, const Hour& result, double) {
                return result.energyKwh * p_.PriceAt(static_cast<std::size_t>(hour)) -
                       lambda * result.maturity +
                       value[hour + 1][grid_.State(result.concrete, result.heaterOn)];
            },
            0);
    }

  private:
    // Chooses each hour's setting from the course's own simulated temperature, heater and
    // maturity still missing, by `cost` of the hour simulated (given the maturity missing before
    // it), so that the grid's rounding cannot carry the course away from what was planned;
    // none when an hour has no setting within the margin or costs at least ShortOfTarget.
    template <typename Cost>
    std::optional<std::vector<HourSetting>> Forward(const Cost& cost, double missing) const {
        const Simulator simulator(p_);
        std::vector<HourSetting> schedule;
        double concrete = p_.concrete;
        bool on = p_.heaterOn;
        for (int hour = 0; hour < hours_; ++hour) {
            double best = Infinite;
            std::optional<Hour> chosen;
            HourSetting setting;
            // From the setting the controller holds: a change is made only where it pays for
            // itself, and a setting that does what the one before does is none.
            const HourSetting& before = schedule.empty() ? p_.present : schedule.back();
            const double changeCost = p_.changeCostKwh * p_.PriceAt(static_cast<std::size_t>(hour));
            for (int action = -1; action < Actions; ++action) {
                const HourSetting candidate =
                    action < 0 ? before : ActionSetting(action, p_.present, level_);
                const Hour result =
                    simulator.Run(concrete, on, static_cast<std::size_t>(hour), candidate, margin_);
                if (!result.withinLimits) continue;
                const double hourCost =
                    cost(hour, result, missing) + (SameSetting(candidate, before) ? 0 : changeCost);
                // Ties go to the first: the setting before, heating off, the cooler set point.
                if (hourCost < best - 1e-9) {
                    best = hourCost;
                    chosen = result;
                    setting = candidate;
                }
            }
            if (!chosen || best >= ShortOfTarget / 2) return std::nullopt;
            schedule.push_back(setting);
            concrete = chosen->concrete;
            on = chosen->heaterOn;
            missing -= chosen->maturity;
        }
        return schedule;
    }

    // The plan may not end colder than the heater can protect the concrete from afterwards.
    bool EndsTooCold(int state) const { return grid_.Temperature(state) < p_.endFloorC - 1e-9; }

    Transition& At(int hour, int state, int action) {
        return transitions_[(static_cast<std::size_t>(hour) * grid_.States() + state) * Actions +
                            action];
    }
    const Transition& At(int hour, int state, int action) const {
        return transitions_[(static_cast<std::size_t>(hour) * grid_.States() + state) * Actions +
                            action];
    }

    const PlanProblem& p_;
    Grid grid_;
    int hours_;
    double margin_;
    int level_;
    std::vector<Transition> transitions_;
};

}  // namespace

Course Follow(const PlanProblem& problem, std::span<const HourSetting> hours, int beyond,
              double margin) {
    const Simulator simulator(problem);
    Course course;
    course.maturity = problem.maturity;
    if (problem.maturity >= problem.targetMaturity) course.reachedAfterHours = 0;
    double concrete = problem.concrete;
    bool on = problem.heaterOn;
    const int planned = static_cast<int>(hours.size());
    for (int hour = 0; hour < planned + beyond; ++hour) {
        if (hour >= planned && course.reachedAfterHours) break;
        const std::size_t at = static_cast<std::size_t>(std::min(hour, planned - 1));
        const Hour result = simulator.Run(concrete, on, at, hours[at], margin);
        if (!course.reachedAfterHours &&
            course.maturity + result.maturity >= problem.targetMaturity)
            course.reachedAfterHours =
                hour + (problem.targetMaturity - course.maturity) / result.maturity;
        if (hour < planned) {
            course.energyKwh += result.energyKwh;
            course.cost += result.energyKwh * problem.PriceAt(at);
            course.limitsKept = course.limitsKept && result.withinLimits;
            course.concrete.push_back(result.concrete);
            course.heaterOn = result.heaterOn;
        }
        course.maturity += result.maturity;
        concrete = result.concrete;
        on = result.heaterOn;
    }
    return course;
}

namespace {

// No schedule keeps every limit: each hour the setting that leaves the concrete nearest its limits
// over the hours after it too (heating as hard as the supply allows, or not at all, as each of
// them needs), and of those the cheapest: heating off where the cement's own heat takes it past
// its maximum, heating early before a frost the heater cannot hold, never a setting that breaks
// the supply's limit. A pour past its target is so heated only as far as its limits need.
constexpr int RescueLookaheadHours = 12;

HeatingPlan Rescue(const PlanProblem& problem) {
    const Simulator simulator(problem);
    const int level = PowerLevel(problem);
    const HourSetting hardest{SetpointRange.highest, true, level};
    const HourSetting off{problem.present.setpoint, false, problem.present.power};
    const auto miss = [](const Hour& hour) {
        return hour.shortC + hour.overC;
    };
    // How far the hours after `from` miss the limits at best, each heated hardest or not at all.
    const auto missAfter = [&](Hour from, std::size_t hour) {
        double total = 0;
        for (std::size_t later = hour + 1;
             later < std::min(problem.air.size(), hour + 1 + RescueLookaheadHours); ++later) {
            const Hour cold = simulator.Run(from.concrete, from.heaterOn, later, off);
            const Hour warm = simulator.Run(from.concrete, from.heaterOn, later, hardest);
            from = warm.powerKept && miss(warm) < miss(cold) ? warm : cold;
            total += miss(from);
        }
        return total;
    };
    HeatingPlan plan;
    double concrete = problem.concrete;
    bool on = problem.heaterOn;
    for (std::size_t hour = 0; hour < problem.air.size(); ++hour) {
        std::optional<Hour> chosen;
        HourSetting setting;
        double chosenMiss = 0;
        // The warmer set point first: of settings the model cannot tell apart, the one that
        // heats longest if the concrete is colder than the model thinks.
        for (int action = Actions - 1; action >= 0; --action) {
            const HourSetting candidate = ActionSetting(action, problem.present, level);
            const Hour result = simulator.Run(concrete, on, hour, candidate);
            if (!result.powerKept) continue;
            const double total = miss(result) + missAfter(result, hour);
            const bool better = [&] {
                if (!chosen) return true;
                if (std::abs(total - chosenMiss) > 0.05) return total < chosenMiss;
                if (result.withinLimits != chosen->withinLimits) return result.withinLimits;
                return result.energyKwh < chosen->energyKwh - 1e-9;
            }();
            if (better) {
                chosen = result;
                setting = candidate;
                chosenMiss = total;
            }
        }
        plan.hours.push_back(setting);
        plan.shortOfMinimumC = std::max(plan.shortOfMinimumC, problem.minConcrete - chosen->lowest);
        concrete = chosen->concrete;
        on = chosen->heaterOn;
    }
    plan.course = Follow(problem, plan.hours);
    plan.reachesTarget = false;
    if (problem.maxPowerKw && plan.shortOfMinimumC > 0) {
        PlanProblem unlimited = problem;
        unlimited.maxPowerKw.reset();
        unlimited.present.power = PowerRange.highest;
        plan.supplyTooSmall = Rescue(unlimited).shortOfMinimumC < plan.shortOfMinimumC - 0.1;
    }
    return plan;
}

// Whether a course reaches the target within the limits, and ends warm enough to be protected
// after the plan's end (half a cell of the grid allowed).
bool Reaches(const PlanProblem& problem, const Course& course) {
    return course.limitsKept && course.maturity >= problem.targetMaturity - 1e-6 &&
           (course.concrete.empty() || course.concrete.back() >= problem.endFloorC - 0.2);
}

// The plan on one grid, kept `extraMargin` further inside the limits than the grid needs.
HeatingPlan PlanWithMargin(const PlanProblem& problem, double extraMargin) {
    const Planner planner(problem, extraMargin);
    const auto attempt = [&](double lambda) -> std::optional<HeatingPlan> {
        std::optional<std::vector<HourSetting>> schedule = planner.Solve(lambda);
        if (!schedule) return std::nullopt;
        HeatingPlan found{std::move(*schedule)};
        found.course = Follow(problem, found.hours);
        found.reachesTarget = Reaches(problem, found.course);
        return found;
    };
    const auto judged = [&](std::vector<HourSetting> hours) {
        HeatingPlan found{std::move(hours)};
        found.course = Follow(problem, found.hours);
        found.reachesTarget = Reaches(problem, found.course);
        return found;
    };
    // Of the plans that reach the target within the limits, the cheapest. The programme's grids
    // round the concrete's course and the maturity still missing, so that neither of its forms
    // is always the cheaper; a set point held throughout is the habit's kind of plan, and the
    // plan is never worse than the best of them.
    std::optional<HeatingPlan> best;
    // Each change counted at its cost, at the hour's price where it is made.
    const auto total = [&problem](const HeatingPlan& found) {
        double cost = found.course.cost;
        HourSetting before = problem.present;
        for (std::size_t hour = 0; hour < found.hours.size(); ++hour) {
            if (!SameSetting(found.hours[hour], before))
                cost += problem.changeCostKwh * problem.PriceAt(hour);
            before = found.hours[hour];
        }
        return cost;
    };
    const auto consider = [&](const HeatingPlan& found) {
        if (found.reachesTarget && (!best || total(found) < total(*best) - 1e-9)) best = found;
    };
    const int level = PowerLevel(problem);
    for (int action = 0; action < Actions; ++action)
        consider(judged(std::vector<HourSetting>(problem.air.size(),
                                                 ActionSetting(action, problem.present, level))));
    // The plan that tracks the maturity still missing finds the least cost that gains it all.
    if (problem.maturity < problem.targetMaturity) {
        if (std::optional<std::vector<HourSetting>> schedule = planner.SolveReaching())
            consider(judged(std::move(*schedule)));
    }
    // The cheapest plan that only protects the concrete: enough when the target comes anyway.
    std::optional<HeatingPlan> cheapest = attempt(0);
    if (!cheapest) return best ? *best : Rescue(problem);
    consider(*cheapest);
    if (cheapest->reachesTarget || !cheapest->course.limitsKept) return best ? *best : *cheapest;
    // The Lagrangian form: the least cost - lambda x maturity, lambda the smallest that reaches
    // the target.
    double low = 0;
    double high = 0.01;
    std::optional<HeatingPlan> reaching;
    std::optional<HeatingPlan> most;
    for (; high < 1e6; high *= 4) {
        reaching = attempt(high);
        if (reaching && reaching->reachesTarget) break;
        if (reaching && reaching->course.limitsKept) most = reaching;
        low = high;
        reaching.reset();
    }
    if (!reaching) {
        if (best) return *best;
        HeatingPlan fastest = most ? *most : *cheapest;
        fastest.course = Follow(problem, fastest.hours, 30 * 24);
        return fastest;
    }
    for (int round = 0; round < 40 && high - low > 1e-6 * high; ++round) {
        const double middle = (low + high) / 2;
        std::optional<HeatingPlan> tried = attempt(middle);
        if (tried && tried->reachesTarget) {
            high = middle;
            reaching = std::move(tried);
        } else {
            low = middle;
        }
    }
    consider(*reaching);
    return *best;
}

}  // namespace

int PowerLevel(const PlanProblem& problem) {
    const int present = problem.present.power > 0 ? problem.present.power : PowerRange.highest;
    if (!problem.maxPowerKw) return present;
    const double wholeKw = problem.voltage * problem.model.heatingCurrent / 1000;
    int level = present;
    while (level > PowerRange.step && wholeKw * level / 100.0 > *problem.maxPowerKw + 1e-9)
        level -= PowerRange.step;
    return level;
}

bool SameSetting(const HourSetting& a, const HourSetting& b) {
    return a.heating == b.heating &&
           (!a.heating || (a.setpoint == b.setpoint && a.power == b.power));
}

bool CarryOutNow(const HourSetting& held, const HourSetting& planned,
                 std::optional<std::chrono::minutes> sinceLastChange) {
    if (SameSetting(held, planned)) return false;
    const bool heatsMore = planned.heating && (!held.heating || planned.setpoint > held.setpoint ||
                                               planned.power > held.power);
    const bool lowerLevel = planned.heating && held.heating && planned.power < held.power;
    return heatsMore || lowerLevel || !sinceLastChange || *sinceLastChange >= std::chrono::hours(1);
}

int SettingChanges(std::span<const HourSetting> hours, const HourSetting& present) {
    int changes = 0;
    HourSetting before = present;
    for (const HourSetting& hour : hours) {
        if (!SameSetting(hour, before)) ++changes;
        before = hour;
    }
    return changes;
}

namespace {

// The plan with as few changes of setting as its energy allows: an hour that changes the setting
// keeps the one before when the course still keeps the limits and reaches the target, for at most
// the change's cost more than the steadier plan before it and never more than the plan as made.
// (The programme's grid rounds the concrete's course; followed exactly, a steadier plan often costs
// less.) An hour without heating keeps the set point before it, which it
// does not use. A person reading the plan, and the controller, see a change only where it pays.
HeatingPlan Steadied(const PlanProblem& problem, HeatingPlan plan) {
    // A plan that falls short heats as fast as it may: every hour of it counts.
    if (!plan.reachesTarget) return plan;
    std::vector<HourSetting>& hours = plan.hours;
    for (std::size_t hour = 0; hour < hours.size(); ++hour)
        if (!hours[hour].heating) {
            const HourSetting& before = hour == 0 ? problem.present : hours[hour - 1];
            hours[hour].setpoint = before.setpoint;
            hours[hour].power = before.power;
        }
    plan.course = Follow(problem, hours);
    const double allowed = plan.course.cost;
    // What a change is worth, at the plan's mean price.
    double meanPrice = 1;
    if (!problem.price.empty()) {
        meanPrice = 0;
        for (const double price : problem.price) meanPrice += price;
        meanPrice = std::max(0.0, meanPrice / static_cast<double>(problem.price.size()));
    }
    const double changeCost = problem.changeCostKwh * meanPrice;
    // A steadier course stays as far inside the limits as the plan made does, up to a degree.
    double margin = SteadyMarginC;
    while (margin > 0 && !Follow(problem, hours, 0, margin).limitsKept) margin -= 0.1;
    margin = std::max(0.0, margin);
    // From the setting the controller holds now: a plan made again an hour later keeps it too
    // where changing it saves nothing.
    for (std::size_t hour = 0; hour < hours.size(); ++hour) {
        const HourSetting& before = hour == 0 ? problem.present : hours[hour - 1];
        if (SameSetting(hours[hour], before)) continue;
        std::vector<HourSetting> steadier = hours;
        steadier[hour] = before;
        for (std::size_t later = hour + 1; later < steadier.size() && !steadier[later].heating;
             ++later) {
            steadier[later].setpoint = steadier[hour].setpoint;
            steadier[later].power = steadier[hour].power;
        }
        const Course course = Follow(problem, steadier, 0, margin);
        if (Reaches(problem, course) &&
            course.cost <= std::min(allowed, plan.course.cost + changeCost)) {
            hours = std::move(steadier);
            plan.course = course;
        }
    }
    // A setting held for an hour or two and then left is two changes for little: such a run
    // takes the setting of the run before it or after it, where the course allows.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t start = 0; start < hours.size() && !merged;) {
            std::size_t end = start + 1;
            while (end < hours.size() && SameSetting(hours[end], hours[start])) ++end;
            const bool short_ = end - start < ShortestRunHours && end < hours.size();
            const HourSetting& before = start == 0 ? problem.present : hours[start - 1];
            if (short_) {
                for (const HourSetting& neighbour : {before, hours[end]}) {
                    std::vector<HourSetting> steadier = hours;
                    for (std::size_t hour = start; hour < end; ++hour) steadier[hour] = neighbour;
                    if (SettingChanges(steadier, problem.present) >=
                        SettingChanges(hours, problem.present))
                        continue;
                    const Course course = Follow(problem, steadier, 0, margin);
                    if (Reaches(problem, course) &&
                        course.cost <= std::min(allowed, plan.course.cost + changeCost)) {
                        hours = std::move(steadier);
                        plan.course = course;
                        merged = true;
                        break;
                    }
                }
            }
            start = end;
        }
    }
    return plan;
}

}  // namespace

HeatingPlan PlanHeating(const PlanProblem& problem) {
    if (problem.air.empty()) return {};
    // The grid's rounding can hide a switch of the heater a few minutes earlier or later; a plan
    // whose own course breaks a limit is made again further inside them.
    HeatingPlan plan;
    for (const double extra : {0.0, 0.5, 1.0, 2.0}) {
        plan = PlanWithMargin(problem, extra);
        if (plan.course.limitsKept) break;
    }
    // The target comes first: where it cannot be reached ending as warm as the frost after the
    // plan asks, it is reached ending as warm as it can.
    if (!plan.reachesTarget && problem.endFloorC > problem.minConcrete) {
        PlanProblem unfloored = problem;
        unfloored.endFloorC = problem.minConcrete;
        HeatingPlan reaching = PlanHeating(unfloored);
        if (reaching.reachesTarget) return reaching;
    }
    return Steadied(problem, std::move(plan));
}

double LeastProtectableC(const PlanProblem& problem, std::span<const double> airAfter) {
    if (airAfter.empty()) return problem.minConcrete;
    PlanProblem after = problem;
    after.air.assign(airAfter.begin(), airAfter.end());
    after.hydration.assign(airAfter.size(), problem.hydration.empty() ? problem.model.hydration
                                                                      : problem.hydration.back());
    after.price.clear();
    after.heaterOn = true;
    const std::vector<HourSetting> hardest(airAfter.size(),
                                           {SetpointRange.highest, true, PowerLevel(problem)});
    const auto keeps = [&](double start) {
        after.concrete = start;
        const Course course = Follow(after, hardest);
        return *std::min_element(course.concrete.begin(), course.concrete.end()) >=
               problem.minConcrete + problem.modelMarginC;
    };
    if (keeps(problem.minConcrete)) return problem.minConcrete;
    // Heated hard from the warmest the controller holds, and still short: as warm as that.
    const double warmest = SetpointRange.highest;
    if (!keeps(warmest)) return warmest;
    double low = problem.minConcrete;
    double high = warmest;
    while (high - low > 0.1) {
        const double middle = (low + high) / 2;
        (keeps(middle) ? high : low) = middle;
    }
    return high;
}
