// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>

#include "sim/simulator.h"

// What a site can play, so that each alarm can be seen without hardware:
// - a cold night: -12 °C air, a heater set too weak for it, the concrete falling below 5 °C;
// - an idle heater: heating allowed and needed, but the heater draws no current;
// - silence: the controller answers for SilenceAfter, then never again.
enum class SiteCause { None, ColdNight, IdleHeater, Silence };

inline constexpr std::chrono::seconds SilenceAfter{20};

// "cold-night", "idle-heater", "silence"; empty for any other name.
std::optional<SiteCause> SiteCauseNamed(std::string_view name);
inline constexpr std::string_view SiteCauseNames = "cold-night, idle-heater, silence";

// A building site to try the program on: settings a site might start from, and concrete a little
// warmer than the winter air that then lives by the concrete model. Its clock runs an hour a
// minute, so that a few minutes of polling show a curing curve.
void StartSite(SimulatedController& controller, SiteCause cause = SiteCause::None);
