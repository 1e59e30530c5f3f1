// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChart>
#include <QLineSeries>
#include <functional>
#include <vector>

#include "curing/curing_record.h"

// Records and the curve's lines as the curve's and the chart's tests build and read them.

inline constexpr qint64 Minute = 60'000;
inline constexpr qint64 Hour = 60 * Minute;

inline CuringRecord At(const char* time, double concrete) {
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate);
    return {
        QString::fromLatin1(time), when.toMSecsSinceEpoch(), when.offsetFromUtc(), concrete, 2, 8};
}

// Five-second polls from `start` on, the concrete given by `concrete(i)`.
inline std::vector<CuringRecord> Polls(const char* start, int count,
                                       const std::function<double(int)>& concrete) {
    std::vector<CuringRecord> records;
    const CuringRecord first = At(start, 0);
    for (int i = 0; i < count; ++i) {
        CuringRecord record = first;
        record.msecs += 5000LL * i;
        record.timeText = RecordTime(record.Time());
        record.concrete = concrete(i);
        records.push_back(record);
    }
    return records;
}

inline std::vector<QLineSeries*> Lines(QChart& chart, const char* name) {
    std::vector<QLineSeries*> lines;
    for (QAbstractSeries* series : chart.series()) {
        auto* line = static_cast<QLineSeries*>(series);
        if (line->name() == QString::fromUtf8(name) && line->count() > 0) lines.push_back(line);
    }
    return lines;
}

// The first x of the concrete's pieces of line, in the order they are drawn.
inline QList<qreal> FirstTimes(QChart& chart) {
    QList<qreal> times;
    for (QLineSeries* line : Lines(chart, "Teplota betonu")) times.append(line->at(0).x());
    return times;
}

inline qreal X(const char* time) {
    return static_cast<qreal>(At(time, 0).msecs);
}
