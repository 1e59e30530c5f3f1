// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "controller/controller_state.h"
#include "curing/alarm_catalogue.h"
#include "curing/curing_record.h"
#include "curing/pour_file.h"
#include "curing/stored_reading.h"

// The alarms that watch a pour while nobody is at the PC: each is raised once when its cause
// holds and cleared once when it is gone, judged on every stored reading and every poll that
// stored nothing.

struct AlarmChange {
    AlarmId id;
    bool raised;
    QDateTime time;
    std::optional<CuringRecord> moment;  // the reading judged; none when the controller is silent
    // Raised while the controller's settings do not allow heating: whoever reads of it must know.
    bool heatingOff = false;

    friend bool operator==(const AlarmChange&, const AlarmChange&) = default;
};

// How many polls in a row must store nothing before the controller counts as silent.
inline constexpr int SilentPolls = 3;

class AlarmWatch {
  public:
    explicit AlarmWatch(PourLimits limits) : limits_(limits) {}

    std::vector<AlarmChange> Take(const StoredReading& reading);
    std::vector<AlarmChange> PollFailed(const QDateTime& when);
    // Each plan: whether the concrete can be kept at its minimum with the power at hand.
    std::vector<AlarmChange> PlanMade(bool shortOfSupply, const QDateTime& when);
    // Settings sent to the controller are its settings from then on, as a status read's are.
    void SettingsSent(const ControllerSettings& settings) { settings_ = settings; }

    // What a record written before tells: its alarm lines leave alarms raised without a second
    // line, and its readings of the last hour or so judge the cooling.
    void Restore(const AlarmLine& line);
    void Restore(const CuringRecord& record);

    // The alarms raised now, each since when.
    const std::map<AlarmId, QDateTime>& Raised() const { return raised_; }
    const PourLimits& Limits() const { return limits_; }

  private:
    struct Concrete {
        qint64 msecs;
        double celsius;
    };

    void Judge(AlarmId id, bool raise, bool clear, const QDateTime& when,
               const std::optional<CuringRecord>& moment, std::vector<AlarmChange>& changes);
    std::optional<double> CoolingOverAnHour(const CuringRecord& now) const;
    bool HeaterShouldHeat(const CuringRecord& now) const;
    void Remember(const CuringRecord& record);

    PourLimits limits_;
    std::optional<ControllerSettings> settings_;
    std::map<AlarmId, QDateTime> raised_;
    std::deque<Concrete> lastHour_;  // oldest first
    int coldReadings_ = 0;
    int warmReadings_ = 0;  // at or above the minimum and a degree
    int hotReadings_ = 0;
    int cooledReadings_ = 0;  // at or below the maximum less a degree
    int idleReadings_ = 0;
    int failedPolls_ = 0;
};
