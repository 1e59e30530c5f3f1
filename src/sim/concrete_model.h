// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

// The controller's settings as it stores them, a byte each.
struct SimulatedSettings {
    std::uint8_t power = 0;           // % of full power
    std::uint8_t setpoint = 0;        // concrete set point, °C
    std::uint8_t heatingAllowed = 0;  // 1 allowed, 0 not
    std::uint8_t noHeatLimit = 0;     // no heating below minus this many °C of ambient air
    std::uint8_t hysteresis = 0;      // °C below the set point before heating starts again
    std::uint8_t illumination = 0;    // 1 full, 2 outer LEDs, 3 inner LEDs, 4 off

    friend bool operator==(const SimulatedSettings&, const SimulatedSettings&) = default;
};

// What the simulated controller's concrete is: it moves on under the settings in force, and says
// its readings as the controller sends them.
class PourModel {
  public:
    using Minutes = std::chrono::duration<double, std::ratio<60>>;

    virtual ~PourModel() = default;
    virtual void Advance(Minutes elapsed, const SimulatedSettings& settings) = 0;
    // Concrete temperature, ambient whole, ambient tenths, line current, as the controller sends
    // them. Its bytes carry no sign, so temperatures below zero go out as zero.
    virtual std::array<std::uint8_t, 4> Readings(const SimulatedSettings& settings) const = 0;
    // The air now, °C, signed, as a thermometer beside the pour reads it.
    virtual double Air() const = 0;
};

// A simple model of heated concrete for the simulated controller: the concrete drifts toward the
// ambient temperature and rises while the controller heats. It heats when heating is allowed,
// the ambient temperature is above minus the no-heat limit, and the concrete has fallen below the
// set point less the hysteresis; it then heats until the concrete reaches the set point. The line
// current follows the power.
class ConcreteModel final : public PourModel {
  public:
    using Settings = SimulatedSettings;

    ConcreteModel(double concrete, double ambient) : concrete_(concrete), ambient_(ambient) {}

    void Advance(Minutes elapsed, const Settings& settings) override;
    void SetAmbient(double ambient) { ambient_ = ambient; }
    // The controller still switches the heater on, but it heats nothing and draws no current.
    void BreakHeater() { heaterBroken_ = true; }

    double Concrete() const { return concrete_; }
    double Ambient() const { return ambient_; }
    bool Heating() const { return heating_; }
    int LineCurrent(const Settings& settings) const;

    std::array<std::uint8_t, 4> Readings(const Settings& settings) const override;
    double Air() const override { return ambient_; }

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
    bool heaterBroken_ = false;
};
