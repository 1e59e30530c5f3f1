// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/site.h"

namespace {

constexpr double SiteTimeSpeed = 60;

}  // namespace

std::optional<SiteCause> SiteCauseNamed(std::string_view name) {
    if (name == "cold-night") return SiteCause::ColdNight;
    if (name == "idle-heater") return SiteCause::IdleHeater;
    if (name == "silence") return SiteCause::Silence;
    return std::nullopt;
}

void StartSite(SimulatedController& controller, SiteCause cause) {
    SimulatedSettings settings{.power = 50,
                               .setpoint = 20,
                               .heatingAllowed = 1,
                               .noHeatLimit = 5,
                               .hysteresis = 2,
                               .illumination = 3};
    ConcreteModel model(8.0, 3.5);
    switch (cause) {
        case SiteCause::None:
            break;
        case SiteCause::ColdNight:
            // Heating goes on down to -15 °C, but at a power that cannot hold the concrete
            // against -12 °C air.
            settings.power = 10;
            settings.noHeatLimit = 15;
            model = ConcreteModel(4.4, -12.0);
            break;
        case SiteCause::IdleHeater:
            model.BreakHeater();
            break;
        case SiteCause::Silence:
            controller.SetBehaviour(
                {.silentFrom = std::chrono::steady_clock::now() + SilenceAfter});
            break;
    }
    controller.SetSettings(settings);
    controller.StartModel(model, SiteTimeSpeed);
}
