// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "controller/line_work.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "plan/pour_plan.h"

// A pour's heating plan as a running program follows it: planned from the record every hour and
// after every status read, each plan handed on, and done with as the pour file's mode says:
// - "propose": a record line "plan:proposed" and a log line when the proposal changes;
// - "apply": when the planned setting does something else than the controller's, sent as the
//   window's "Odeslat data" would (all six, the others as read), with "plan:applied" and a log
//   line; a setting that heats less waits an hour after the plan's last change.
//   A program without the line to send on (the window, which never sends a setting itself) only
//   shows the plan.
// A setting changed by anyone else (the window's "Odeslat data", seen at the next status read,
// or a command from the office) suspends "apply" until {"plan": "apply"} or a restart: the
// people on the site and in the office always win, and the record says so ("plan:suspended").
// What keeps a plan from being made, or makes it hold, is said once until it changes.
class PlanFollower final : public QObject {
    Q_OBJECT

  public:
    struct Hooks {
        // None: the plan is never carried out.
        std::function<void(LineWork)> runOnLine;
        std::function<void(const PourPlan&)> plan;
        std::function<void(const QDateTime&, const QString& action, const RecordSettings&)> record;
        std::function<void(const QString&)> say;
        // The forecast the broker brought, while it is fresh; null: the pour file's.
        std::function<const AirForecast*()> forecast = [] {
            return nullptr;
        };
        std::function<QDateTime()> now = [] {
            return QDateTime::currentDateTime();
        };
        std::chrono::milliseconds every{3'600'000};
    };

    // `pour` has a [plan]; `record` is the program's record, read afresh at each plan.
    PlanFollower(Pour pour, QString record, Hooks hooks);

    // Plans now and then every `every`.
    void Start();
    // After each status read: its settings, then a plan.
    void TakeStatus(const ControllerSettings& settings);
    // {"plan": "apply"}: why not, or nothing when the plan is carried out again.
    std::optional<QString> Resume();
    // Since when the plan is not carried out, a setting having been changed by someone else.
    const std::optional<QDateTime>& SuspendedSince() const { return suspendedSince_; }

  private:
    void Plan();
    void Apply(const HourSetting& planned);
    bool Applies() const;
    static QString Text(const HourSetting& setting);
    static RecordSettings Settings(const HourSetting& setting);

    Pour pour_;
    QString record_;
    Hooks hooks_;
    QTimer timer_;
    std::optional<HourSetting> held_;  // what the controller holds: as read, or as the plan set it
    std::optional<HourSetting> proposed_;
    bool suspended_ = false;
    std::optional<QDateTime> suspendedSince_;
    bool applying_ = false;  // the plan's change waits for the line or is on it
    std::optional<QDateTime> lastApplied_;
    QString lastTrouble_;  // said once until it changes
    bool forecastRefused_ = false;
};
