// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "broker/broker_connection.h"
#include "broker/broker_payloads.h"
#include "controller/controller_state.h"
#include "controller/line_work.h"
#include "curing/alarm_watch.h"
#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "curing/record_writer.h"
#include "curing/stored_reading.h"
#include "plan/pour_plan.h"

class BrokerPublisher;
class PlanFollower;
class RemoteControl;
class SiteAir;

// A pour as every program watches it, wired once: each stored reading goes to the record, the
// broker, the strength, the alarms and the plan, in that order and each on its own, so that one
// that fails (a full disk, a broker away) never keeps a reading from another. Alarms go to the
// record after the reading that raised them, then to the broker. What a program shows or logs
// of it goes to the sinks it gives.
//
// No act of this program may leave the concrete to freeze: with [plan] mode "apply", heating that
// the plan or an office's command switched off (or that was off when the program started) is
// allowed again as soon as the concrete is at its minimum or cools too fast ("plan:protected").
// A person's own act is obeyed: heating switched off at the site, by the window's send or by a
// command with "force": true stays off, and the alarm says that it is.
class PourSession {
  public:
    struct Setup {
        Pour pour;
        // The record opened for writing; none: nothing is recorded, nor planned.
        std::optional<ReadingsLog> record;
        std::optional<BrokerConnection> broker;
        // Without a pour file's limits the window raises no alarm, and the broker has none.
        bool judgesAlarms = true;
        // Whether the pour's [plan] is made at all.
        bool plans = true;
        // The line that the plan in "apply" and the office's commands are carried out on. None:
        // the program never sends a setting on its own (the window).
        std::function<void(LineWork)> runOnLine;
        std::function<QDateTime()> now = [] {
            return QDateTime::currentDateTime();
        };
    };

    struct Sinks {
        std::function<void(const QString&)> say;
        // The record's troubles, in the program's words.
        std::reference_wrapper<RecordTrouble> recordTrouble;
        // Each alarm raised or cleared, after the record and the broker have it.
        std::function<void(const AlarmChange&)> alarm;
        // The alarms raised now: once at the start, and whenever they change.
        std::function<void(const std::map<AlarmId, QDateTime>&)> raised;
        // The strength the record has reached (with a calibration): at the start and after each
        // reading.
        std::function<void(const CuringSummary&)> strength;
        // Each plan made, and whether the pour file asks for its setting to be proposed.
        std::function<void(const PourPlan&, bool proposing)> plan;
        // The record's lines before the start, in order.
        CuringRecordReader::Take history;
    };

    PourSession(Setup setup, Sinks sinks);
    ~PourSession();
    PourSession(const PourSession&) = delete;
    PourSession& operator=(const PourSession&) = delete;

    // The record as it stood at the start: its raised alarms, what the broker never acknowledged,
    // the strength and the history. Empty, and said, when it cannot be read.
    std::optional<RecordReading> ReadRecord();
    // The strength and the alarms as they stand, the broker's connection and the plan.
    void Start();

    void TakeReading(const StoredReading& reading);
    void PollFailed(const QDateTime& when);
    void SettingsSent(const ControllerSettings& settings);

    const AlarmWatch& Alarms() const { return alarms_; }
    // None without a broker.
    BrokerPublisher* Publisher() { return publisher_.get(); }

  private:
    // Who switched heating off, as far as this program knows.
    enum class OffBy { Nobody, ThisProgram, APerson, Unknown };

    void AlarmsChanged(const std::vector<AlarmChange>& changes);
    QJsonObject PublishedPlan(const PourPlan& plan) const;
    // An event line of the plan or a command, and what it did to heating.
    void TakeAct(const QDateTime& when, const QString& action, const RecordSettings& settings);
    void TakeSettings(const ControllerSettings& settings);
    void Protect(const StoredReading& reading);
    void TakeCommands();
    void ListenToTheAir();
    // The broker's forecast for the plan, the one that waited read first.
    const AirForecast* Forecast();
    std::optional<QString> Acknowledge(AlarmId alarm, const QString& by);
    std::optional<qint64> RecordEnd() const;

    Setup setup_;
    Sinks sinks_;
    std::optional<RecordWriter> record_;
    AlarmWatch alarms_;
    std::optional<CuringSummaryBuilder> maturing_;
    std::unique_ptr<BrokerPublisher> publisher_;
    std::unique_ptr<PlanFollower> planner_;
    std::unique_ptr<RemoteControl> remote_;
    std::unique_ptr<SiteAir> air_;
    std::optional<ControllerSettings> held_;  // as last read or sent
    // The alarms raised now that a person has acknowledged; forgotten when the alarm clears.
    std::map<AlarmId, AlarmAcknowledgement> acknowledged_;
    OffBy heatingOffBy_ = OffBy::Nobody;
    bool protecting_ = false;  // the interlock's change is on the line
};
