// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/site.h"

namespace {

constexpr double SiteTimeSpeed = 60;

}  // namespace

void StartSite(SimulatedController& controller) {
    controller.SetSettings({.power = 50,
                            .setpoint = 20,
                            .heatingAllowed = 1,
                            .noHeatLimit = 5,
                            .hysteresis = 2,
                            .illumination = 3});
    controller.StartModel(ConcreteModel(8.0, 3.5), SiteTimeSpeed);
}
