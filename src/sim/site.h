// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/simulator.h"

// What a site can play, so that each alarm can be seen without hardware:
// - a cold night: -12 °C air, a heater set too weak for it, the concrete falling below 5 °C;
// - an idle heater: heating allowed and needed, but the heater draws no current;
// - silence: the controller answers for SilenceAfter, then never again;
// - a winter week: the winter pour, placed as the play starts, on the wall's clock, for the
//   heating plan to learn and plan (its forecast from WriteWinterForecast).
enum class SiteCause { None, ColdNight, IdleHeater, Silence, WinterWeek };

inline constexpr std::chrono::seconds SilenceAfter{20};

// "cold-night", "idle-heater", "silence", "winter-week"; empty for any other name.
std::optional<SiteCause> SiteCauseNamed(std::string_view name);
inline constexpr std::string_view SiteCauseNames = "cold-night, idle-heater, silence, winter-week";

// The winter week's air from an hour before `placed` to eight days after it, hourly, as the CSV
// "time,ambient_c" a pour file's [plan] forecast takes, with this computer's offset; false when
// the file cannot be written.
bool WriteWinterForecast(const std::string& path, std::chrono::system_clock::time_point placed);

// A building site to try the program on: settings a site might start from, and concrete a little
// warmer than the winter air that then lives by the concrete model. Its clock runs an hour a
// minute, so that a few minutes of polling show a curing curve.
void StartSite(SimulatedController& controller, SiteCause cause = SiteCause::None);
