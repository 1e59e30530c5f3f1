// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/alarm_watch.h"

#include <algorithm>

#include "controller/heating_rule.h"
#include "controller/values.h"
#include "curing/record_columns.h"

namespace {

constexpr qint64 Minute = 60'000;
// The reading the cooling is judged against is the newest that is this old.
constexpr qint64 HourAgoFrom = 60 * Minute;
constexpr qint64 HourAgoTo = 75 * Minute;
// Readings in a row that raise or clear a temperature alarm.
constexpr int ReadingsInARow = 2;

int Streak(bool holds, int streak) {
    return holds ? streak + 1 : 0;
}

}  // namespace

std::vector<AlarmChange> AlarmWatch::Take(const StoredReading& reading) {
    if (reading.settings) settings_ = reading.settings;
    const CuringRecord now = RecordOf(reading);
    std::vector<AlarmChange> changes;

    coldReadings_ = Streak(now.concrete < limits_.minConcrete, coldReadings_);
    warmReadings_ = Streak(now.concrete >= limits_.minConcrete + 1, warmReadings_);
    Judge(AlarmId::ConcreteCold, coldReadings_ >= ReadingsInARow, warmReadings_ >= ReadingsInARow,
          reading.time, now, changes);

    hotReadings_ = Streak(now.concrete > limits_.maxConcrete, hotReadings_);
    cooledReadings_ = Streak(now.concrete <= limits_.maxConcrete - 1, cooledReadings_);
    Judge(AlarmId::ConcreteHot, hotReadings_ >= ReadingsInARow, cooledReadings_ >= ReadingsInARow,
          reading.time, now, changes);

    // Without a reading of about an hour ago (a gap, a start) the cooling is not judged.
    if (const auto cooling = CoolingOverAnHour(now))
        Judge(AlarmId::CoolingFast, *cooling > limits_.maxCoolingPerHour,
              *cooling <= limits_.maxCoolingPerHour, reading.time, now, changes);

    const bool idle = HeaterShouldHeat(now) && now.current < HeatingCurrent;
    idleReadings_ = Streak(idle, idleReadings_);
    Judge(AlarmId::HeaterIdle, idleReadings_ >= ReadingsInARow, !idle, reading.time, now, changes);

    failedPolls_ = 0;
    Judge(AlarmId::ControllerSilent, false, true, reading.time, now, changes);

    Remember(now);
    return changes;
}

std::vector<AlarmChange> AlarmWatch::PollFailed(const QDateTime& when) {
    std::vector<AlarmChange> changes;
    ++failedPolls_;
    Judge(AlarmId::ControllerSilent, failedPolls_ >= SilentPolls, false, when, std::nullopt,
          changes);
    return changes;
}

std::vector<AlarmChange> AlarmWatch::PlanMade(bool shortOfSupply, const QDateTime& when) {
    std::vector<AlarmChange> changes;
    Judge(AlarmId::SupplyShort, shortOfSupply, !shortOfSupply, when, std::nullopt, changes);
    return changes;
}

void AlarmWatch::Judge(AlarmId id, bool raise, bool clear, const QDateTime& when,
                       const std::optional<CuringRecord>& moment,
                       std::vector<AlarmChange>& changes) {
    const bool raised = raised_.contains(id);
    if (!raised && raise) {
        raised_.emplace(id, when);
        changes.push_back(
            {id, true, when, moment, settings_ && settings_->HeatingEnabled == HeatingOff});
    } else if (raised && clear) {
        raised_.erase(id);
        changes.push_back({id, false, when, moment});
    }
}

std::optional<double> AlarmWatch::CoolingOverAnHour(const CuringRecord& now) const {
    for (auto earlier = lastHour_.rbegin(); earlier != lastHour_.rend(); ++earlier) {
        const qint64 age = now.msecs - earlier->msecs;
        if (age > HourAgoTo) break;
        if (age >= HourAgoFrom) return earlier->celsius - now.concrete;
    }
    return std::nullopt;
}

// As the controller decides it: heating allowed at some power, the air above the no-heat limit
// and the concrete below the set point less the hysteresis.
bool AlarmWatch::HeaterShouldHeat(const CuringRecord& now) const {
    if (!settings_) return false;
    const ControllerSettings& settings = *settings_;
    const HeatingRule rule{
        .allowed = settings.HeatingEnabled == HeatingOn && settings.PowerPercent > 0,
        .setpoint = static_cast<double>(settings.ConcreteSetpoint),
        .hysteresis = static_cast<double>(settings.Hysteresis),
        .noHeatBelow = static_cast<double>(NoHeatBelowC(settings))};
    // Below the band the heater must be on, whatever it was before.
    return HeaterOn(rule, now.ambient, now.concrete, false);
}

void AlarmWatch::Remember(const CuringRecord& record) {
    // Readings from before a clock that went back are no measure of the hour after it, and
    // would never grow old enough to be let go.
    if (!lastHour_.empty() && record.msecs < lastHour_.back().msecs) lastHour_.clear();
    lastHour_.push_back({record.msecs, record.concrete});
    while (!lastHour_.empty() && record.msecs - lastHour_.front().msecs > HourAgoTo)
        lastHour_.pop_front();
}

void AlarmWatch::Restore(const AlarmLine& line) {
    const std::optional<AlarmId> id = AlarmFromName(line.id);
    if (!id) return;
    if (line.raised)
        raised_.emplace(
            *id, QDateTime::fromMSecsSinceEpoch(line.msecs, Qt::OffsetFromUTC, line.offsetSeconds));
    else
        raised_.erase(*id);
}

void AlarmWatch::Restore(const CuringRecord& record) {
    Remember(record);
}
