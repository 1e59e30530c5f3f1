// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "controller/line_work.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "remote/answered_commands.h"
#include "remote/remote_command.h"

// Carries out the office's commands on the controller: each is judged as it arrives, and one
// that may run waits its turn on the controller's line. A change of settings reads the status,
// changes only the settings named, sends all six in the controller's order and reads the
// status again to confirm; a clock set sends the clock fields from this computer's time.
//
// Every command gets one answer. One that was carried out, failed, or was refused for what it
// holds becomes a line of the record and a line of the log; a payload that is no command at all
// is answered and logged at most once each `quiet` with the count of the others.
class RemoteControl final : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<void(LineWork)> runOnLine;
        std::function<void(const CommandAnswer&)> answer;
        std::function<void(const QDateTime&, const QString& action, const RecordSettings&)> record;
        std::function<void(const QString&)> say;
        // {"plan": "apply"}: resumes the plan; why not, when it cannot. None without a plan.
        std::function<std::optional<QString>()> resumePlan;
        // An alarm acknowledged by `by`; the reason when it is not raised.
        std::function<std::optional<QString>(AlarmId, const QString& by)> acknowledge;
        std::function<QDateTime()> now = [] {
            return QDateTime::currentDateTime();
        };
        std::chrono::milliseconds quiet{60'000};
    };

    // `resultTopic`: <prefix>/<name>/set/result; a response topic is answered only beneath it.
    RemoteControl(RemoteSettings settings, QString resultTopic, AnsweredCommands answered,
                  Hooks hooks);

    void Take(const CommandMessage& message);

  private:
    // Where the answer to one delivery of a command goes.
    struct Destination {
        std::optional<QString> responseTopic;
        QByteArray correlation;
    };

    void Answer(const std::optional<QString>& id, const QByteArray& payload,
                const std::vector<Destination>& destinations);
    void Refuse(const CommandRefusal& refusal, const Destination& destination);
    void NoCommand(const QString& reason, const Destination& destination);
    void RefuseAnother(const QString& id, const Destination& destination);
    void CarryOut(const RemoteCommand& command, const Destination& destination);
    // What became of command `id`: answered, recorded and said. `warning`: applied, but without
    // the effect its sender may expect. `forced`: recorded as a person's own act.
    void Ended(const QString& id, const QString& status, const std::optional<QString>& reason,
               const std::optional<RecordSettings>& settings, const RecordSettings& sent,
               const QString& done, const std::optional<QString>& warning = std::nullopt,
               bool forced = false);
    Destination DestinationOf(const CommandMessage& message) const;

    RemoteSettings settings_;
    QString resultTopic_;
    AnsweredCommands answered_;
    Hooks hooks_;
    // Commands waiting for the line or on it, by id, with every delivery that waits for the
    // answer: a copy delivered meanwhile is answered with the first.
    std::map<QString, std::vector<Destination>> carrying_;
    // Who sent each command being carried out, where it said.
    std::map<QString, QString> senders_;
    // The SHA-256 (hex) of each command being carried out, until it is remembered with its answer.
    std::map<QString, QByteArray> digests_;
    bool keepingFailed_ = false;  // the answered commands' file took no line: said once
    // A memory of answered commands that was not read whole may have lost a command that ran
    // before the start: until the oldest command it takes is one made since the start, none made
    // before it runs.
    std::optional<QDateTime> doubtedBefore_;
    // Payloads that were no command since the last line about them.
    QTimer quiet_;
    int unsaid_ = 0;
    QString lastUnsaid_;
};
