// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QPointF>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "curing/curing_record.h"

// The curing curve at the resolution of a screen: time is cut into columns, and each column
// keeps, for each quantity, its first, lowest, highest and last point. However long the record,
// the memory stays the same, and no extreme disappears: a one-sample spike in a week is still
// drawn. When the columns grow too many, each two neighbours become one.
class CurveColumns {
  public:
    enum Quantity : std::size_t { Concrete, Ambient, Current, QuantityCount };

    struct Point {
        qint64 msecs;
        double value;
    };
    struct Column {
        qint64 index;       // which column of the current width
        bool breakBefore;   // the line is broken between the column before and this one
        int offsetSeconds;  // of its last record, for the time axis
        std::array<std::array<Point, 4>, QuantityCount> points;  // first, lowest, highest, last
    };
    // The pieces of one quantity's line; a break (a gap, a time going backwards) starts a new
    // piece.
    using Pieces = std::vector<QList<QPointF>>;

    // Keeps at most about `columns` columns.
    explicit CurveColumns(std::size_t columns = 4096);

    void Add(const CuringRecord& record);

    bool Empty() const { return columns_.empty(); }
    qint64 Records() const { return records_; }
    qint64 EarliestMsecs() const { return earliest_; }
    qint64 LatestMsecs() const { return latest_; }
    // Over all records: the temperatures' range, and the current's.
    double LowestTemperature() const { return lowestTemperature_; }
    double HighestTemperature() const { return highestTemperature_; }
    double LowestCurrent() const { return lowestCurrent_; }
    double HighestCurrent() const { return highestCurrent_; }
    // The UTC offset the record used nearest to a moment.
    int OffsetAt(qint64 msecs) const;

    // One quantity's points between two moments (with one point beyond each, so that the lines
    // reach the edges), at most four for each of `pixels` columns of the width.
    Pieces Draw(Quantity quantity, qint64 from, qint64 to, int pixels) const;

    const std::vector<Column>& Columns() const { return columns_; }

  private:
    void Compact();

    std::size_t budget_;
    qint64 width_ = 1000;  // milliseconds a column spans
    qint64 origin_ = 0;
    std::vector<Column> columns_;
    std::optional<qint64> previous_;
    qint64 records_ = 0;
    qint64 earliest_ = 0;
    qint64 latest_ = 0;
    double lowestTemperature_ = 0;
    double highestTemperature_ = 0;
    double lowestCurrent_ = 0;
    double highestCurrent_ = 0;
};
