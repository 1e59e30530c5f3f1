// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QJsonArray>

#include "discovery_configs.h"
#include "remote/remote_command.h"

namespace {

// A command template rendered as Home Assistant would (its functions given fixed values) is a
// command the monitor takes, with the entity's value where it belongs.
TEST(DiscoveryTest, TheCommandTemplatesBuildCommandsTheMonitorTakes) {
    const auto configs = ByTopic(ControlConfigs("homeassistant", PourTopics, "strop", true));
    const QDateTime now = QDateTime::fromString("2026-12-15T22:14:05+01:00", Qt::ISODate);
    const auto render = [&](const QString& topic, const QString& value) {
        return configs.at(topic)
            .value("command_template")
            .toString()
            .replace("{{ now().timestamp() }}", "1765833245.123456")
            .replace("{{ range(1000000) | random }}", "424242")
            .replace("{{ now().isoformat() }}", "2026-12-15T22:14:05.123456+01:00")
            .replace("{{ value | int }}", value)
            .replace("{{ value }}", value)
            .toUtf8();
    };
    struct Rendered {
        const char* topic;
        const char* value;
        decltype(RemoteCommand::action) action;
    };
    for (const Rendered& rendered :
         {Rendered{"homeassistant/number/ovladani_strop/set_setpoint/config", "16",
                   SettingsChange{.setpoint = 16}},
          Rendered{"homeassistant/number/ovladani_strop/set_no_heat_below/config", "-8",
                   SettingsChange{.noHeatBelow = -8}},
          Rendered{"homeassistant/switch/ovladani_strop/set_heating_allowed/config", "0",
                   SettingsChange{.heatingAllowed = 0}},
          Rendered{"homeassistant/button/ovladani_strop/set_clock/config", "PRESS", ClockSet{}},
          Rendered{"homeassistant/button/ovladani_strop/set_plan_apply/config", "PRESS",
                   PlanResume{}}}) {
        const auto parsed = ParseRemoteCommand(render(rendered.topic, rendered.value), now);
        ASSERT_TRUE(std::holds_alternative<RemoteCommand>(parsed))
            << rendered.topic << ": " << std::get<CommandRefusal>(parsed).reason.toStdString();
        EXPECT_TRUE(std::get<RemoteCommand>(parsed).action == rendered.action) << rendered.topic;
        EXPECT_TRUE(std::get<RemoteCommand>(parsed).id.startsWith("ha-")) << rendered.topic;
    }
}

}  // namespace
