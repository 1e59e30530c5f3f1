// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/remote_command.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cctype>

namespace {

// The monitor's clock when the command arrives: five seconds after the sender made it.
const QDateTime Now(QDate(2026, 12, 15), QTime(22, 14, 10), QTimeZone(3600));

QByteArray Command(const char* rest) {
    return QByteArray(R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05+01:00")") + rest + '}';
}

struct TakenCase {
    const char* what;
    QByteArray payload;
    decltype(RemoteCommand::action) action;
};

class TakenCommandTest : public testing::TestWithParam<TakenCase> {};

// "force" marks a person's own act; without it a command is no one's on purpose.
TEST(RemoteCommandTest, ForceGoesWithSettings) {
    for (const auto& [rest, forced] :
         {std::pair{R"(, "heating_allowed": 0, "force": true)", true},
          std::pair{R"(, "heating_allowed": 0, "force": false)", false},
          std::pair{R"(, "heating_allowed": 0)", false}}) {
        const auto parsed = ParseRemoteCommand(Command(rest), Now);
        ASSERT_TRUE(std::holds_alternative<RemoteCommand>(parsed)) << rest;
        EXPECT_EQ(std::get<RemoteCommand>(parsed).force, forced) << rest;
        EXPECT_TRUE(std::get<RemoteCommand>(parsed).action ==
                    decltype(RemoteCommand::action){SettingsChange{.heatingAllowed = 0}});
    }
}

// "by" names who sent a command, with each action; left out, it is no one's in particular.
TEST(RemoteCommandTest, ByNamesTheSenderBesideAnyAction) {
    for (const auto& [rest, by] : {std::pair{R"(, "setpoint_c": 16, "by": "novak")", "novak"},
                                   std::pair{R"(, "clock": "set", "by": "o.dvorak")", "o.dvorak"},
                                   std::pair{R"(, "plan": "apply", "by": "x")", "x"},
                                   std::pair{R"(, "setpoint_c": 16)", ""}}) {
        const auto parsed = ParseRemoteCommand(Command(rest), Now);
        ASSERT_TRUE(std::holds_alternative<RemoteCommand>(parsed)) << rest;
        EXPECT_EQ(std::get<RemoteCommand>(parsed).by, by) << rest;
    }
}

TEST_P(TakenCommandTest, GivesItsIdTimeAndAction) {
    const auto parsed = ParseRemoteCommand(GetParam().payload, Now);
    ASSERT_TRUE(std::holds_alternative<RemoteCommand>(parsed))
        << std::get<CommandRefusal>(parsed).reason.toStdString();
    const RemoteCommand& command = std::get<RemoteCommand>(parsed);
    EXPECT_EQ(command.id, "b3f1c2");
    EXPECT_TRUE(command.action == GetParam().action);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TakenCommandTest,
    testing::Values(
        TakenCase{"one setting", Command(R"(, "setpoint_c": 16)"), SettingsChange{.setpoint = 16}},
        TakenCase{"all six at their ends",
                  Command(R"(, "power_pct": 100, "setpoint_c": 0, "heating_allowed": 1,
                             "no_heat_below_c": -15, "hysteresis_c": 6, "illumination": 1)"),
                  SettingsChange{100, 0, 1, -15, 6, 1}},
        TakenCase{"a whole number written with a fraction", Command(R"(, "power_pct": 40.0)"),
                  SettingsChange{.powerPercent = 40}},
        TakenCase{"the clock", Command(R"(, "clock": "set")"), ClockSet{}},
        TakenCase{"the plan resumed", Command(R"(, "plan": "apply")"), PlanResume{}},
        TakenCase{"an alarm acknowledged", Command(R"(, "ack": "concrete-cold")"),
                  AlarmAck{AlarmId::ConcreteCold}},
        TakenCase{"UTC with a fraction finer than milliseconds",
                  R"({"id": "b3f1c2", "time": "2026-12-15T21:14:05.123456Z",
                      "hysteresis_c": 2})",
                  SettingsChange{.hysteresis = 2}},
        TakenCase{"made exactly the longest time ago",
                  R"({"id": "b3f1c2", "time": "2026-12-15T22:13:40+01:00", "illumination": 4})",
                  SettingsChange{.illumination = 4}}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

struct RefusedCase {
    const char* what;
    QByteArray payload;
    const char* reason;
    bool isCommand;  // with its id, and a line in the record
};

class RefusedCommandTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommandTest, IsRefusedWholeWithItsRule) {
    const auto parsed = ParseRemoteCommand(GetParam().payload, Now);
    ASSERT_TRUE(std::holds_alternative<CommandRefusal>(parsed));
    const CommandRefusal& refusal = std::get<CommandRefusal>(parsed);
    EXPECT_EQ(refusal.reason.toStdString(), GetParam().reason);
    EXPECT_EQ(refusal.isCommand, GetParam().isCommand);
    EXPECT_EQ(refusal.id, GetParam().isCommand ? std::optional<QString>("b3f1c2") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedCommandTest,
    testing::Values(
        RefusedCase{"no JSON", "setpoint 16", "not a JSON object", false},
        RefusedCase{"an array", "[1, 2]", "not a JSON object", false},
        RefusedCase{"a number without a leading digit",
                    R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05+01:00", "setpoint_c": .16e2})",
                    "not RFC 8259 JSON at byte 69", false},
        RefusedCase{"a number without digits after its point",
                    R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05+01:00", "setpoint_c": 16.})",
                    "not RFC 8259 JSON at byte 72", false},
        RefusedCase{
            "a minus without a leading digit",
            R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05+01:00", "no_heat_below_c": -.0})",
            "not RFC 8259 JSON at byte 75", false},
        RefusedCase{"a key given twice",
                    R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05+01:00", "setpoint_c": 10, )"
                    R"("setpoint_c": 16})",
                    "key \"setpoint_c\" given twice", false},
        RefusedCase{"an id given twice",
                    R"({"id": "b3f1c2", "id": "other", "time": "2026-12-15T22:14:05+01:00"})",
                    "key \"id\" given twice", false},
        RefusedCase{"no id", R"({"setpoint_c": 16})",
                    "id: 1 to 64 printable ASCII characters needed", false},
        RefusedCase{"an id of 65", QByteArray(R"({"id": ")") + QByteArray(65, 'a') + "\"}",
                    "id: 1 to 64 printable ASCII characters needed", false},
        RefusedCase{"an id not ASCII", R"({"id": "příkaz"})",
                    "id: 1 to 64 printable ASCII characters needed", false},
        RefusedCase{"an alarm nobody knows", Command(R"(, "ack": "concrete-warm")"),
                    "ack: the name of an alarm is needed", true},
        RefusedCase{"an alarm acknowledged beside a setting",
                    Command(R"(, "ack": "concrete-cold", "setpoint_c": 16)"),
                    "settings, clock, plan and ack each go alone", true},
        RefusedCase{"a sender that is a number", Command(R"(, "setpoint_c": 16, "by": 7)"),
                    "by: 1 to 64 printable ASCII characters needed", true},
        RefusedCase{"a sender with a line end", Command(R"(, "setpoint_c": 16, "by": "a\nb")"),
                    "by: 1 to 64 printable ASCII characters needed", true},
        RefusedCase{"an id that is a number", R"({"id": 7})",
                    "id: 1 to 64 printable ASCII characters needed", false},
        RefusedCase{"longer than 1 KiB",
                    Command((R"(, "pad": ")" + std::string(1000, ' ') + "\"").c_str()),
                    "longer than 1024 bytes", false},
        RefusedCase{"no time", R"({"id": "b3f1c2", "setpoint_c": 16})",
                    "time: ISO 8601 with an offset or Z needed", true},
        RefusedCase{"a time without its offset",
                    R"({"id": "b3f1c2", "time": "2026-12-15T22:14:05", "setpoint_c": 16})",
                    "time: ISO 8601 with an offset or Z needed", true},
        RefusedCase{"too old",
                    R"({"id": "b3f1c2", "time": "2026-12-15T22:13:39+01:00", "setpoint_c": 16})",
                    "time: 31 s old, more than 30 s", true},
        RefusedCase{"too far ahead",
                    R"({"id": "b3f1c2", "time": "2026-12-15T21:14:41Z", "setpoint_c": 16})",
                    "time: 31 s ahead, more than 30 s", true},
        RefusedCase{"an unknown key", Command(R"(, "setpoint": 16)"), "unknown key setpoint", true},
        RefusedCase{"a power off its step", Command(R"(, "power_pct": 55)"),
                    "power_pct: 0 to 100 in steps of 10 needed", true},
        RefusedCase{"a set point above the range", Command(R"(, "setpoint_c": 32)"),
                    "setpoint_c: 0 to 30 in steps of 2 needed", true},
        RefusedCase{"a set point off its step", Command(R"(, "setpoint_c": 15)"),
                    "setpoint_c: 0 to 30 in steps of 2 needed", true},
        RefusedCase{"a set point as text", Command(R"(, "setpoint_c": "16")"),
                    "setpoint_c: a number is needed, not the string \"16\"", true},
        RefusedCase{"a key that would forge a log line",
                    Command(R"(, "x\ncommand FAKE applied\u001b[0m": 1)"),
                    "unknown key x\\ncommand FAKE applied\\x1b[0m", true},
        RefusedCase{"a fraction", Command(R"(, "hysteresis_c": 2.5)"),
                    "hysteresis_c: 1 to 6 needed", true},
        RefusedCase{"force with the clock", Command(R"(, "clock": "set", "force": true)"),
                    "force goes with settings only", true},
        RefusedCase{"force that is no true or false",
                    Command(R"(, "heating_allowed": 0, "force": 1)"), "force: true or false", true},
        RefusedCase{"a no-heat limit with the wrong sign", Command(R"(, "no_heat_below_c": 5)"),
                    "no_heat_below_c: -15 to 0 needed", true},
        RefusedCase{"one good setting and one bad",
                    Command(R"(, "setpoint_c": 16, "heating_allowed": 2)"),
                    "heating_allowed: 0 to 1 needed", true},
        RefusedCase{"the clock with a setting", Command(R"(, "clock": "set", "setpoint_c": 16)"),
                    "settings, clock, plan and ack each go alone", true},
        RefusedCase{"the plan with the clock", Command(R"(, "clock": "set", "plan": "apply")"),
                    "settings, clock, plan and ack each go alone", true},
        RefusedCase{"the plan asked otherwise", Command(R"(, "plan": "propose")"),
                    "plan: only \"apply\"", true},
        RefusedCase{"the clock asked otherwise", Command(R"(, "clock": "now")"),
                    "clock: only \"set\"", true},
        RefusedCase{"nothing to do", Command(""),
                    "nothing to do: no setting, no clock, no plan, no ack", true}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The age allowed is the pour file's.
TEST(RemoteCommandAgeTest, TheLongestAgeIsTheOneGiven) {
    const QByteArray old =
        R"({"id": "b3f1c2", "time": "2026-12-15T22:12:10+01:00", "setpoint_c": 16})";
    EXPECT_TRUE(std::holds_alternative<CommandRefusal>(ParseRemoteCommand(old, Now)));
    EXPECT_TRUE(std::holds_alternative<RemoteCommand>(
        ParseRemoteCommand(old, Now, std::chrono::seconds(120))));
}

}  // namespace
