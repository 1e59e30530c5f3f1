// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/winter_pour.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;
// Arrhenius, with the activation energy the maturity method takes for ordinary cement.
constexpr double ActivationOverR = 33'500 / 8.314;

double AgeRate(double celsius) {
    return std::exp(ActivationOverR * (1 / 293.15 - 1 / (celsius + 273.15)));
}

std::uint8_t Byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

WinterPour::WinterPour(double concrete, Physics physics) : physics_(physics), concrete_(concrete) {}

double WinterPour::Air(double hours) {
    // For a pour placed at six in the evening: coldest at six in the morning, mildest at six in
    // the evening; the front brings 8 °C less from the third day to the fifth, coming and going
    // over half a day.
    const double day = -2 - 4 * std::cos(2 * Pi * (hours - 12) / 24);
    const double front =
        8 * (std::clamp((hours - 54) / 12, 0.0, 1.0) - std::clamp((hours - 114) / 12, 0.0, 1.0));
    return day - front;
}

double WinterPour::HydrationPower() const {
    // The degree of hydration exp(-(tau / te)^beta) and its rise with equivalent age, in W at
    // 20 °C; the caller scales it by how fast the concrete ages at its temperature.
    const double te = std::max(equivalentAge_, 0.25);
    const double ratio = std::pow(physics_.hydrationHours / te, physics_.hydrationShape);
    const double degree = std::exp(-ratio);
    const double perHour = degree * physics_.hydrationShape * ratio / te;
    return physics_.hydrationHeat * perHour / 3600;
}

void WinterPour::Advance(double minutes, double hours, const SimulatedSettings& settings) {
    constexpr double Step = 0.5;
    for (double done = 0; done < minutes; done += Step) {
        const double step = std::min(Step, minutes - done);
        const double air = AirAt(hours + done / 60);
        const bool allowed = settings.heatingAllowed == 1 && settings.power > 0 &&
                             air > -static_cast<double>(settings.noHeatLimit);
        if (!allowed)
            heating_ = false;
        else if (!heating_ && concrete_ < settings.setpoint - settings.hysteresis)
            heating_ = true;
        else if (heating_ && concrete_ >= settings.setpoint)
            heating_ = false;
        const double heater =
            heating_ ? physics_.heaterPower * std::min<int>(settings.power, 100) / 100.0 : 0;
        const double rate = AgeRate(concrete_);
        const double watts =
            heater + HydrationPower() * rate - physics_.lossToAir * (concrete_ - air);
        concrete_ += watts * step * 60 / physics_.heatCapacity;
        equivalentAge_ += rate * step / 60;
        energy_ += heater * step * 60;
    }
}

void WinterPour::Advance(Minutes elapsed, const SimulatedSettings& settings) {
    Advance(elapsed.count(), hours_, settings);
    hours_ += elapsed.count() / 60;
}

std::array<std::uint8_t, 4> WinterPour::Readings(const SimulatedSettings& settings) const {
    return Readings(settings, AirAt(hours_));
}

double WinterPour::Current(const SimulatedSettings& settings) const {
    if (!heating_) return 0;
    return physics_.heaterPower * std::min<int>(settings.power, 100) / 100.0 / physics_.voltage;
}

std::array<std::uint8_t, 4> WinterPour::Readings(const SimulatedSettings& settings,
                                                 double air) const {
    const long tenths = std::lround(std::max(air, 0.0) * 10);
    return {Byte(std::round(concrete_)), Byte(static_cast<double>(tenths / 10)),
            static_cast<std::uint8_t>(tenths % 10), Byte(std::round(Current(settings)))};
}
