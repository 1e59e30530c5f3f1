// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/values.h"

#include <cstdio>

#include "controller/conversion_error.h"

namespace {

constexpr std::string_view Degrees = "°C";
constexpr int NoHeatLimitBarEnd = 15;

std::string Decimal(std::int32_t value) {
    return std::to_string(value);
}

int PositionFromQuotient(double quotient, std::string_view decimalSeparator) {
    return ParseWholeNumber(GeneralNumberText(quotient, decimalSeparator));
}

}  // namespace

std::int32_t PowerFromPosition(int position) {
    return 10 * position;
}
std::int32_t SetpointFromPosition(int position) {
    return 2 * position;
}
std::int32_t NoHeatLimitFromPosition(int position) {
    return NoHeatLimitBarEnd - position;
}
std::int32_t HysteresisFromPosition(int position) {
    return position;
}

std::string PowerText(int position) {
    return Decimal(PowerFromPosition(position)) + "%";
}

std::string SetpointText(int position) {
    return Decimal(SetpointFromPosition(position)) + std::string(Degrees);
}

std::string NoHeatLimitText(int position) {
    const std::int32_t limit = NoHeatLimitFromPosition(position);
    const std::string sign = limit > 0 ? "-" : "";
    return sign + Decimal(limit) + std::string(Degrees);
}

std::string HysteresisText(int position) {
    return Decimal(HysteresisFromPosition(position)) + std::string(Degrees);
}

std::string GeneralNumberText(double value, std::string_view decimalSeparator) {
    std::array<char, 32> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.15G", value);
    std::string text(buffer.data(), static_cast<std::size_t>(length));
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text;
}

int PowerPosition(std::int32_t powerPercent, std::string_view decimalSeparator) {
    return PositionFromQuotient(powerPercent / 10.0, decimalSeparator);
}

int SetpointPosition(std::int32_t concreteSetpoint, std::string_view decimalSeparator) {
    return PositionFromQuotient(concreteSetpoint / 2.0, decimalSeparator);
}

int NoHeatLimitPosition(std::int32_t noHeatLimit) {
    return NoHeatLimitBarEnd - noHeatLimit;
}

int HysteresisPosition(std::int32_t hysteresis) {
    return hysteresis;
}

std::string ConcreteTemperatureText(const ControllerReadings& readings) {
    return "Teplota betonu " + Decimal(readings.ConcreteTemperature) + std::string(Degrees);
}

std::string LineCurrentText(const ControllerReadings& readings) {
    return "Proud výstupním vedením " + Decimal(readings.LineCurrent) + "A";
}

std::string AmbientTemperatureText(const ControllerReadings& readings) {
    return "Okolní teplota " + Decimal(readings.AmbientWhole) + "," +
           Decimal(readings.AmbientFraction) + std::string(Degrees);
}

std::optional<std::string> HeatingStateText(std::int32_t heatingEnabled) {
    switch (heatingEnabled) {
        case HeatingOn:
            return "Vytápěni zapnuto";
        case HeatingOff:
            return "Vytápěni vypnuto";
        default:
            return std::nullopt;
    }
}
