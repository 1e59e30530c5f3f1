// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <map>

#include "curing/alarm_watch.h"

// What people are told of an alarm: the operator in Czech, on the desktop and in the chart
// window; a service's log in one English line.

struct AlarmNotice {
    QString title;
    QString text;
};

// The other texts come in the window's language through its translator.
AlarmNotice OperatorNotice(const AlarmChange& change, const PourLimits& limits,
                           const QString& pourName,
                           WindowLanguage language = WindowLanguage::Czech);
// The alarms raised now with since when, for a status line; empty when none is raised.
QString RaisedAlarmsLine(const std::map<AlarmId, QDateTime>& raised,
                         WindowLanguage language = WindowLanguage::Czech);
// "2026-12-15T22:14:05+01:00 alarm raised: concrete-cold (concrete too cold): concrete 4 °C,
// ambient -2 °C, current 0 A"
QString AlarmLogLine(const AlarmChange& change);
