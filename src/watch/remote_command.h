// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <chrono>
#include <optional>
#include <variant>

#include "curing/pour_file.h"
#include "curing/readings_log.h"

// A command from the office to the heater, as it arrives through the broker: one JSON object
// with an id, the moment the sender made it, and either settings by the record's column names,
// in the record's units and signs, or "clock": "set". It is taken whole or refused whole, with
// one line that names the rule it broke.

// The settings a command names, in the record's units and signs; those it leaves out stay as the
// controller has them.
using SettingsChange = RecordSettings;

// What a command may set each setting to, in the order of SettingColumns.
struct SettingRange {
    int lowest;
    int highest;
    int step;
};
inline constexpr std::array<SettingRange, 6> SettingRanges{{
    {0, 100, 10},  // power_pct
    {0, 30, 2},    // setpoint_c
    {0, 1, 1},     // heating_allowed
    {-15, 0, 1},   // no_heat_below_c
    {1, 6, 1},     // hysteresis_c
    {1, 4, 1},     // illumination
}};

// "clock": "set": the controller's clock set from this computer's, as "nastav čas" does.
struct ClockSet {
    friend bool operator==(const ClockSet&, const ClockSet&) = default;
};

// "plan": "apply": the planner, suspended because someone changed the settings, carries out its
// plan again.
struct PlanResume {
    friend bool operator==(const PlanResume&, const PlanResume&) = default;
};

struct RemoteCommand {
    QString id;
    QDateTime time;  // when the sender made it, with the sender's offset
    std::variant<SettingsChange, ClockSet, PlanResume> action;
};

struct CommandRefusal {
    std::optional<QString> id;  // none when the payload carried no usable id
    QString reason;
    // False for a payload that is no command at all (no JSON object, no id, too long): it is
    // answered, but leaves no line in the record.
    bool isCommand = true;
};

// A message on the pour's command topic, as the broker delivered it.
struct CommandMessage {
    QByteArray payload;
    bool retained = false;  // left on the broker, or published with the retain flag
    std::optional<QString> responseTopic;
    QByteArray correlation;
};

// One answer to a command: it goes to the pour's result topic and, when the command asked for
// it, to its response topic with its correlation data.
struct CommandAnswer {
    QByteArray payload;
    std::optional<QString> responseTopic;
    QByteArray correlation;
};

inline constexpr qsizetype LongestCommand = 1024;

// The command `payload` holds, judged at `now`: its time may be at most `maxAge` before or after.
std::variant<RemoteCommand, CommandRefusal> ParseRemoteCommand(
    const QByteArray& payload, const QDateTime& now,
    std::chrono::seconds maxAge = RemoteSettings{}.maxAge);
