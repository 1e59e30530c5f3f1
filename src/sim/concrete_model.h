// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

// A simple model of heated concrete for the simulated controller: the concrete drifts toward the
// ambient temperature and rises while the controller heats. It heats when heating is allowed,
// the ambient temperature is above minus the no-heat limit, and the concrete has fallen below the
// set point less the hysteresis; it then heats until the concrete reaches the set point. The line
// current follows the power.
class ConcreteModel {
  public:
    using Minutes = std::chrono::duration<double, std::ratio<60>>;

    // Power %, set point °C, heating allowed, no-heat limit °C, hysteresis °C, illumination:
    // the simulator's settings in the order of their parameter addresses.
    using Settings = std::array<std::uint8_t, 6>;

    ConcreteModel(double concrete, double ambient) : concrete_(concrete), ambient_(ambient) {}

    void Advance(Minutes elapsed, const Settings& settings);
    void SetAmbient(double ambient) { ambient_ = ambient; }

    double Concrete() const { return concrete_; }
    double Ambient() const { return ambient_; }
    bool Heating() const { return heating_; }
    int LineCurrent(const Settings& settings) const;

    // Concrete temperature, ambient whole, ambient tenths, line current, as the controller sends
    // them. Its bytes carry no sign, so temperatures below zero go out as zero.
    std::array<std::uint8_t, 4> Readings(const Settings& settings) const;

    // Degrees per minute at full power, and the minutes in which the concrete loses about two
    // thirds of its lead over the ambient temperature.
    static constexpr double FullPowerGain = 0.25;
    static constexpr double LossTimeConstant = 120.0;
    static constexpr int FullPowerCurrent = 16;

  private:
    void Decide(const Settings& settings);

    double concrete_;
    double ambient_;
    bool heating_ = false;
};
