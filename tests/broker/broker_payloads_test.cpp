// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_payloads.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include "discovery_configs.h"

namespace {

// A site's program announces sensors only, whatever it does; the controls, announced by the
// office, each send to the pour's command topic within the command's own range and step, and
// build a command with a fresh id and the moment it was made.
TEST(DiscoveryTest, NoSiteAnnouncesAControl) {
    // All eight combinations are tried, since each switch may add entities of its own and none of
    // them may be a control.
    for (const bool judges : {false, true})
        for (const bool commands : {false, true})
            for (const bool plans : {false, true})
                for (const DiscoveryConfig& config :
                     DiscoveryConfigs("homeassistant", PourTopics, "strop",
                                      {.alarms = judges, .commands = commands, .plans = plans})) {
                    // In Home Assistant's MQTT discovery, an entity takes commands through its
                    // command_topic, so a config without one can only show values.
                    EXPECT_FALSE(config.config.contains("command_topic"))
                        << config.topic.toStdString();
                    // The component in the topic decides what Home Assistant creates, so it is
                    // checked as well as the config's content.
                    EXPECT_TRUE(
                        config.topic.startsWith("homeassistant/sensor/ovladani_strop/") ||
                        config.topic.startsWith("homeassistant/binary_sensor/ovladani_strop/"))
                        << config.topic.toStdString();
                }

    // Keyed by topic, so that a control can be looked up whatever order the configs come in. The
    // last argument leaves out planning, which the next test covers.
    const auto configs = ByTopic(ControlConfigs("homeassistant", PourTopics, "strop", false));
    // What is expected of one number control: `object` names it in the topic, `key` is its field
    // in both the state and the command.
    struct Number {
        const char* object;
        const char* key;
        int min;
        int max;
        int step;
    };
    // The limit for heating is offered in signed degrees, -15 to 0, the same sign the state
    // publishes it with.
    for (const Number& number : {Number{"set_power", "power_pct", 0, 100, 10},
                                 Number{"set_setpoint", "setpoint_c", 0, 30, 2},
                                 Number{"set_no_heat_below", "no_heat_below_c", -15, 0, 1},
                                 Number{"set_hysteresis", "hysteresis_c", 1, 6, 1}}) {
        const auto found =
            configs.find(QStringLiteral("homeassistant/number/ovladani_strop/%1/config")
                             .arg(QLatin1String(number.object)));
        // Fatal, because the next line dereferences the iterator, which must not be done with
        // end().
        ASSERT_NE(found, configs.end()) << number.object;
        const QJsonObject& config = found->second;
        EXPECT_EQ(config.value("min").toInt(), number.min);
        EXPECT_EQ(config.value("max").toInt(), number.max);
        EXPECT_EQ(config.value("step").toInt(), number.step);
        EXPECT_EQ(config.value("mode").toString(), "box");
        EXPECT_EQ(config.value("command_topic").toString(), "ovladani/strop/set");
        EXPECT_EQ(config.value("state_topic").toString(), "ovladani/strop/state");
        // Only %1 is replaced and the doubled braces stay for Home Assistant: power_pct gives {{
        // value_json.power_pct }}, which picks that field out of the shared state.
        EXPECT_EQ(config.value("value_template").toString(),
                  QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(number.key)));
        const QString command = config.value("command_template").toString();
        // The int filter matters because Home Assistant may hand over a number as 20.0, and the
        // command is to carry 20.
        EXPECT_TRUE(command.contains(
            QStringLiteral("\"%1\": {{ value | int }}").arg(QLatin1String(number.key))))
            << command.toStdString();
        // Home Assistant evaluates now() when it renders the template, so the time is that of the
        // command and not of the announcement.
        EXPECT_TRUE(command.contains("\"time\": \"{{ now().isoformat() }}\""));
        // Just the prefix is compared, as the rest of the id differs from command to command.
        EXPECT_TRUE(command.contains("\"id\": \"ha-"));
    }
    // at() throws when the topic is missing, which fails the test at this point.
    const QJsonObject heating =
        configs.at("homeassistant/switch/ovladani_strop/set_heating_allowed/config");
    // The payloads are strings, not JSON numbers; toString() would give an empty string for a
    // number.
    EXPECT_EQ(heating.value("payload_on").toString(), "1");
    EXPECT_EQ(heating.value("state_off").toString(), "0");
    const QJsonObject illumination =
        configs.at("homeassistant/select/ovladani_strop/set_illumination/config");
    // The inner parentheses keep the macro from splitting the list at its commas. The order
    // matches the codes 1 to 4 in the template below.
    EXPECT_EQ(illumination.value("options").toArray(),
              (QJsonArray{"max vykon", "Vnejsi diody", "Vnitrni diody", "Vypnute"}));
    // The label chosen is turned back into the controller's code: "Vypnute" is sent as 4. The two
    // raw strings join into one.
    EXPECT_TRUE(illumination.value("command_template")
                    .toString()
                    .startsWith(R"({% set n = {"max vykon": 1, "Vnejsi diody": 2, )"
                                R"("Vnitrni diody": 3, "Vypnute": 4} %})"));
    const QJsonObject clock = configs.at("homeassistant/button/ovladani_strop/set_clock/config");
    EXPECT_TRUE(clock.value("command_template").toString().contains(R"("clock": "set")"));
    // With this topic Home Assistant shows the button as unavailable while the pour's program is
    // offline.
    EXPECT_EQ(clock.value("availability_topic").toString(), "ovladani/strop/availability");
}

// The office sees in Home Assistant what the page shows: the last answer with its warning first
// (a setting applied that cannot take effect), and the plan, suspended or not, with the button
// that resumes it; a pour that does not plan has neither the plan nor its button.
TEST(DiscoveryTest, TheAnswersWarningAndThePlansSuspensionAreOffered) {
    const auto planning = ByTopic(DiscoveryConfigs(
        "homeassistant", PourTopics, "strop", {.alarms = true, .commands = true, .plans = true}));
    const QJsonObject answer =
        planning.at("homeassistant/sensor/ovladani_strop/command_answer/config");
    EXPECT_EQ(answer.value("state_topic").toString(), "ovladani/strop/set/result");
    // The same topic serves twice: the template makes the short text from the answer, and the
    // attributes keep the whole of it.
    EXPECT_EQ(answer.value("json_attributes_topic").toString(), "ovladani/strop/set/result");
    // Comparing the start of the template is what proves that the warning comes before anything
    // else in the answer.
    EXPECT_TRUE(answer.value("value_template").toString().startsWith("{{ (value_json.warning |"));
    const QJsonObject plan = planning.at("homeassistant/sensor/ovladani_strop/plan/config");
    EXPECT_EQ(plan.value("state_topic").toString(), "ovladani/strop/plan");
    // A missing, null or empty suspended_since counts as false in the template, so a running plan
    // falls past this branch.
    EXPECT_TRUE(plan.value("value_template")
                    .toString()
                    .startsWith("{% if value_json.suspended_since %}pozastaven od "));
    EXPECT_TRUE(ByTopic(ControlConfigs("homeassistant", PourTopics, "strop", true))
                    .contains("homeassistant/button/ovladani_strop/set_plan_apply/config"));

    // `plans` is left out and keeps its default, which must be off for the checks below to hold.
    const auto notPlanning = ByTopic(
        DiscoveryConfigs("homeassistant", PourTopics, "strop", {.alarms = true, .commands = true}));
    // The answer belongs to commands, not to planning, so it must remain when the plan goes.
    EXPECT_TRUE(notPlanning.contains("homeassistant/sensor/ovladani_strop/command_answer/config"));
    EXPECT_FALSE(notPlanning.contains("homeassistant/sensor/ovladani_strop/plan/config"));
    EXPECT_FALSE(ByTopic(ControlConfigs("homeassistant", PourTopics, "strop", false))
                     .contains("homeassistant/button/ovladani_strop/set_plan_apply/config"));
}

}  // namespace
