// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/site.h"

#include <ctime>
#include <fstream>
#include <memory>

#include "sim/winter_pour.h"

namespace {

// Prepares a simulated controller for one of the named plays and writes the hourly air forecast
// for the winter one. SiteCauseNamed turns a name into the cause that StartSite takes. The
// forecast and the winter play both draw their air from WinterPour, counted in hours from placing,
// so they agree only if `placed` is the moment the play starts.
constexpr double SiteTimeSpeed = 60;

}  // namespace

std::optional<SiteCause> SiteCauseNamed(std::string_view name) {
    if (name == "cold-night") return SiteCause::ColdNight;
    if (name == "idle-heater") return SiteCause::IdleHeater;
    if (name == "silence") return SiteCause::Silence;
    if (name == "winter-week") return SiteCause::WinterWeek;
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
            // The deadline is fixed here on the steady clock, so SiteTimeSpeed does not shorten
            // it.
            controller.SetBehaviour(
                {.silentFrom = std::chrono::steady_clock::now() + SilenceAfter});
            break;
        case SiteCause::WinterWeek:
            // The site's habit: full power, 20 °C, heating down to -15 °C.
            controller.SetSettings({.power = 100,
                                    .setpoint = 20,
                                    .heatingAllowed = 1,
                                    .noHeatLimit = 15,
                                    .hysteresis = 2,
                                    .illumination = 3});
            // Returns afterwards, because the shared ending would replace these settings and this
            // pour.
            controller.StartPour(std::make_unique<WinterPour>(12), 1);
            return;
    }
    // Settings go in first, as starting the model takes its first readings under them.
    controller.SetSettings(settings);
    controller.StartModel(model, SiteTimeSpeed);
}

bool WriteWinterForecast(const std::string& path, std::chrono::system_clock::time_point placed) {
    std::ofstream file(path);
    file << "time,ambient_c\n";
    for (int hour = -1; hour <= 8 * 24; ++hour) {
        const std::time_t moment =
            std::chrono::system_clock::to_time_t(placed + std::chrono::hours(hour));
        // Converted for each row, so the offset follows a clock change within the week.
        std::tm local{};
        localtime_r(&moment, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
        // +0100 as ISO 8601 writes it: +01:00.
        std::string time(text);
        time.insert(time.size() - 2, ":");
        char air[16];
        std::snprintf(air, sizeof air, "%.1f", WinterPour::Air(hour));
        file << time << ',' << air << '\n';
    }
    // Closing flushes the buffered rows, so a late write error still shows in the result.
    file.close();
    return static_cast<bool>(file);
}
