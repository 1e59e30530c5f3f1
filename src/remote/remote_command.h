// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <variant>

#include "broker/command_message.h"
#include "curing/alarm_catalogue.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"

// A command from the office to the heater, as it arrives through the broker: one JSON object
// with an id, the moment the sender made it, and either settings by the record's column names,
// in the record's units and signs, or "clock": "set". It is taken whole or refused whole, with
// one line that names the rule it broke.

// The settings a command names, in the record's units and signs; those it leaves out stay as the
// controller has them.
using SettingsChange = RecordSettings;

// "clock": "set": the controller's clock set from this computer's, as "nastav čas" does.
struct ClockSet {
    friend bool operator==(const ClockSet&, const ClockSet&) = default;
};

// "plan": "apply": the planner, suspended because someone changed the settings, carries out its
// plan again.
struct PlanResume {
    friend bool operator==(const PlanResume&, const PlanResume&) = default;
};

// "ack": "<alarm>": a person has seen the alarm raised now and takes it in hand; it stays raised
// until its cause is gone.
struct AlarmAck {
    AlarmId alarm;
    friend bool operator==(const AlarmAck&, const AlarmAck&) = default;
};

struct RemoteCommand {
    QString id;
    QDateTime time;  // when the sender made it, with the sender's offset
    std::variant<SettingsChange, ClockSet, PlanResume, AlarmAck> action;
    // "force": true beside settings: a person means it, heating off in frost included, and the
    // interlock that allows heating again at the concrete's minimum leaves it so.
    bool force = false;
    // "by": who sent it, as the sender names its user; empty when it did not say.
    QString by;
};

struct CommandRefusal {
    std::optional<QString> id;  // none when the payload carried no usable id
    QString reason;
    // False for a payload that is no command at all (no JSON object, no id, too long): it is
    // answered, but leaves no line in the record.
    bool isCommand = true;
};

inline constexpr qsizetype LongestCommand = 1024;

// The command `payload` holds, judged at `now`: its time may be at most `maxAge` before or after.
std::variant<RemoteCommand, CommandRefusal> ParseRemoteCommand(
    const QByteArray& payload, const QDateTime& now,
    std::chrono::seconds maxAge = RemoteSettings{}.maxAge);
