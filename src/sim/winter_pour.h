// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

#include "sim/concrete_model.h"

// A pour with physics of its own, for the planner to be tried on without a site: a slab's
// concrete with its heat capacity, its loss through the formwork and the insulation to the air,
// an electric heater of a given power switched by the controller's rule, and the cement's heat
// of hydration, released as the concrete matures (faster when warm). None of this is the
// planner's model, whose constants it must learn from the record like any pour's.
//
// Its air is a winter week: a day and night swing around a few degrees below zero, and a cold
// front from the third day to the fifth.
class WinterPour final : public PourModel {
  public:
    struct Physics {
        double heatCapacity = 4.3e6;   // J/K: two cubic metres of concrete
        double lossToAir = 110;        // W/K: formwork, insulating blankets, wind
        double heaterPower = 3680;     // W at 100 %: 16 A at 230 V
        double voltage = 230;          // V
        double hydrationHeat = 1.8e8;  // J: 600 kg of cement at 300 kJ/kg, released in all
        double hydrationHours = 30;    // h of equivalent age for the release's time scale
        double hydrationShape = 1.1;   // how sharply the release starts
        double airShift = 0;           // °C added to the winter week's air: a colder or milder one
    };

    explicit WinterPour(double concrete, Physics physics);
    WinterPour(double concrete) : WinterPour(concrete, Physics{}) {}  // NOLINT

    // The winter week's air `hours` after the pour was placed, °C.
    static double Air(double hours);
    // This pour's air: the winter week's, shifted.
    double AirAt(double hours) const { return Air(hours) + physics_.airShift; }

    // `minutes` of the controller's rule and the physics, in the air at `hours` since placing.
    void Advance(double minutes, double hours, const SimulatedSettings& settings);
    // The same on the pour's own clock, from its placing.
    void Advance(Minutes elapsed, const SimulatedSettings& settings) override;
    std::array<std::uint8_t, 4> Readings(const SimulatedSettings& settings) const override;
    double Air() const override { return AirAt(hours_); }

    double Concrete() const { return concrete_; }
    bool Heating() const { return heating_; }
    double Current(const SimulatedSettings& settings) const;
    double EnergyKwh() const { return energy_ / 3.6e6; }
    // The readings as the controller sends them: no sign, so below zero they are zero.
    std::array<std::uint8_t, 4> Readings(const SimulatedSettings& settings, double air) const;

  private:
    double HydrationPower() const;

    Physics physics_;
    double concrete_;
    double equivalentAge_ = 0;  // h at 20 °C
    double hours_ = 0;          // since placing, on its own clock
    double energy_ = 0;         // J drawn by the heater
    bool heating_ = false;
};
