// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "controller/controller_state.h"

// The controller's six settings and four readings as the window holds them, and every
// conversion between them, the window's track-bar positions and the texts the operator reads.

inline constexpr std::int32_t HeatingOn = 1;
inline constexpr std::int32_t HeatingOff = 0;

inline constexpr std::int32_t BacklightFull = 1;
inline constexpr std::int32_t BacklightOuter = 2;
inline constexpr std::int32_t BacklightInner = 3;
inline constexpr std::int32_t BacklightOff = 4;

// Where each setting goes in a parameter write, in the order a send writes them.
struct ParameterAddress {
    std::uint8_t group;
    std::uint8_t index;
    std::int32_t ControllerSettings::*setting;
};
inline constexpr std::array<ParameterAddress, 6> ParameterOrder{{
    {1, 1, &ControllerSettings::PowerPercent},
    {1, 2, &ControllerSettings::ConcreteSetpoint},
    {1, 3, &ControllerSettings::HeatingEnabled},
    {1, 4, &ControllerSettings::NoHeatLimit},
    {1, 5, &ControllerSettings::Hysteresis},
    {2, 1, &ControllerSettings::BacklightMode},
}};

// What the controller takes for a setting, in its own terms: from, to, and in steps of.
struct SettingRange {
    std::int32_t lowest;
    std::int32_t highest;
    std::int32_t step;
};
inline constexpr SettingRange PowerRange{0, 100, 10};
inline constexpr SettingRange SetpointRange{0, 30, 2};
inline constexpr SettingRange HeatingRange{HeatingOff, HeatingOn, 1};
// Degrees below zero: the controller keeps the limit without its sign.
inline constexpr SettingRange NoHeatLimitRange{0, 15, 1};
inline constexpr SettingRange HysteresisRange{1, 6, 1};
inline constexpr SettingRange BacklightRange{BacklightFull, BacklightOff, 1};

// Track-bar position to setting.
std::int32_t PowerFromPosition(int position);
std::int32_t SetpointFromPosition(int position);
std::int32_t NoHeatLimitFromPosition(int position);
std::int32_t HysteresisFromPosition(int position);

// Track-bar position to the text of the bar's value label.
QString PowerText(int position);
QString SetpointText(int position);
QString NoHeatLimitText(int position);
QString HysteresisText(int position);

// Setting to track-bar position. Power and set point go through the quotient's text with the
// locale's decimal separator, so a value off the bar's step fails with a ConversionError that
// names that text.
int PowerPosition(std::int32_t powerPercent, const QString& decimalSeparator);
int SetpointPosition(std::int32_t concreteSetpoint, const QString& decimalSeparator);
int NoHeatLimitPosition(std::int32_t noHeatLimit);
int HysteresisPosition(std::int32_t hysteresis);

// A number as the general format writes it: shortest form, at most 15 significant digits.
QString GeneralNumberText(double value, const QString& decimalSeparator);

// The status page's texts.
QString ConcreteTemperatureText(const ControllerReadings& readings);
QString LineCurrentText(const ControllerReadings& readings);
QString AmbientTemperatureText(const ControllerReadings& readings);
// Empty for codes other than on and off: the label then keeps its text.
std::optional<QString> HeatingStateText(std::int32_t heatingEnabled);
