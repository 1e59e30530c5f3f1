// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the controller switches its heater, as the planner simulates it and the alarms expect it:
// never while heating is not allowed or the air is at or below the no-heat limit; on when the
// concrete falls below the set point less the hysteresis, off when it reaches the set point, and
// between the two as it was.
struct HeatingRule {
    bool allowed = false;  // heating allowed, at some power
    double setpoint = 0;   // °C
    double hysteresis = 0;
    double noHeatBelow = 0;  // °C of air
};

constexpr bool HeaterOn(const HeatingRule& rule, double air, double concrete, bool wasOn) {
    if (!rule.allowed || air <= rule.noHeatBelow) return false;
    if (concrete < rule.setpoint - rule.hysteresis) return true;
    if (concrete >= rule.setpoint) return false;
    return wasOn;
}

// The current (A) at or above which the heater counts as drawing: heating.
inline constexpr double HeatingCurrent = 0.5;
