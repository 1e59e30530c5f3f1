// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <string>
#include <vector>

#include "curing/alarm_watch.h"

// A run of polls and status reads played to an alarm watch, minute by minute.
namespace alarm_steps {

inline const QDateTime Start(QDate(2026, 12, 15), QTime(18, 0), Qt::OffsetFromUTC, 3600);

// A site's settings: heating allowed at 50 %, set point 20 °C less 2, no heating below -5 °C.
inline const ControllerSettings Heating{50, 20, 1, 5, 2, 3};

// One thing that happens at a minute of the run: a poll that stored these readings, a status
// read that also brings the settings, or a poll that stored nothing.
struct Step {
    int minute;
    enum class Kind { Poll, Status, Failed } kind = Kind::Poll;
    int concrete = 10;
    int ambient = 3;
    int current = 8;
    ControllerSettings settings = Heating;
};

inline Step Poll(int minute, int concrete, int ambient = 3, int current = 8) {
    return {minute, Step::Kind::Poll, concrete, ambient, current};
}
inline Step Status(int minute, int concrete, ControllerSettings settings = Heating) {
    return {minute, Step::Kind::Status, concrete, 3, 0, settings};
}
inline Step Failed(int minute) {
    return {minute, Step::Kind::Failed};
}

// The alarm changes as "+id@minute" and "-id@minute", in order.
inline std::string Play(AlarmWatch& watch, const std::vector<Step>& steps) {
    std::string episodes;
    for (const Step& step : steps) {
        const QDateTime when = Start.addSecs(step.minute * 60);
        std::vector<AlarmChange> changes;
        if (step.kind == Step::Kind::Failed) {
            changes = watch.PollFailed(when);
        } else {
            StoredReading reading{.time = when,
                                  .kind = step.kind == Step::Kind::Status
                                              ? StoredReading::Kind::Status
                                              : StoredReading::Kind::Poll,
                                  .readings = {step.concrete, step.ambient, 0, step.current}};
            if (step.kind == Step::Kind::Status) reading.settings = step.settings;
            changes = watch.Take(reading);
        }
        for (const AlarmChange& change : changes) {
            EXPECT_EQ(change.time, when);
            EXPECT_EQ(change.moment.has_value(), step.kind != Step::Kind::Failed);
            if (!episodes.empty()) episodes += ' ';
            episodes += (change.raised ? "+" : "-") + AlarmName(change.id).toStdString() + '@' +
                        std::to_string(step.minute);
        }
    }
    return episodes;
}

}  // namespace alarm_steps
