// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curve_columns.h"

#include <algorithm>
#include <cmath>

namespace {

// Reduces a curing record to a bounded list of time columns and draws a chosen stretch of it as
// separate lines. A record extends the newest column or opens another; when the list outgrows
// twice its budget, columns are widened and joined until it fits. Drawing joins them once more,
// into pixel bins, by the same merge of first, lowest, highest and last. Columns stay in the order
// the records came, which need not be the order of time, and the merge relies on that.
qint64 FloorDiv(qint64 value, qint64 divisor) {
    // Division truncates toward zero, so -1 / 1000 gives 0 and is corrected to -1. Records earlier
    // than the first one need this, or column 0 would span twice its width.
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

using Point = CurveColumns::Point;
using Extremes = std::array<Point, 4>;  // first, lowest, highest, last

// `from` must follow `into` in the record, because its last point replaces the other. On equal
// values the earlier extreme stays.
void Merge(Extremes& into, const Extremes& from) {
    if (from[1].value < into[1].value) into[1] = from[1];
    if (from[2].value > into[2].value) into[2] = from[2];
    into[3] = from[3];
}

// The break before `into` stays as it is. The index comes from the later column, since Add
// compares new records with the newest index.
void Merge(CurveColumns::Column& into, const CurveColumns::Column& from) {
    for (std::size_t q = 0; q < into.points.size(); ++q) Merge(into.points[q], from.points[q]);
    into.index = from.index;
    into.offsetSeconds = from.offsetSeconds;
}

// The points of one stretch of the line, in time order, each once.
void Emit(const Extremes& extremes, QList<QPointF>& line) {
    // Extremes are stored by role, not by time. The stable sort keeps first before last when their
    // times are equal.
    Extremes sorted = extremes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Point& a, const Point& b) { return a.msecs < b.msecs; });
    for (auto point = sorted.begin(); point != sorted.end(); ++point) {
        // A column of one record holds the same point four times and must yield it once.
        const bool repeated = std::any_of(sorted.begin(), point, [&](const Point& earlier) {
            return earlier.msecs == point->msecs && earlier.value == point->value;
        });
        if (!repeated) line.append(QPointF(static_cast<qreal>(point->msecs), point->value));
    }
}

}  // namespace

// Compact cannot go below one column, so a budget of 0 would keep it looping forever; the floor of
// 16 prevents that.
CurveColumns::CurveColumns(std::size_t columns) : budget_(std::max<std::size_t>(columns, 16)) {}

void CurveColumns::Add(const CuringRecord& record) {
    // The order must match the Quantity enum, which indexes these values and the columns' points.
    const std::array<double, QuantityCount> values{record.concrete, record.ambient, record.current};
    // A repeated time is no break here, only a backward or too long step.
    const bool broken =
        previous_ && (record.msecs < *previous_ || record.msecs - *previous_ > LongestIntervalMs);
    if (records_ == 0) {
        // The origin stays at the first record even when earlier ones follow; those get negative
        // indexes.
        origin_ = record.msecs;
        earliest_ = latest_ = record.msecs;
        lowestTemperature_ = std::min(record.concrete, record.ambient);
        highestTemperature_ = std::max(record.concrete, record.ambient);
        lowestCurrent_ = highestCurrent_ = record.current;
    } else {
        earliest_ = std::min(earliest_, record.msecs);
        latest_ = std::max(latest_, record.msecs);
        lowestTemperature_ = std::min({lowestTemperature_, record.concrete, record.ambient});
        highestTemperature_ = std::max({highestTemperature_, record.concrete, record.ambient});
        lowestCurrent_ = std::min(lowestCurrent_, record.current);
        highestCurrent_ = std::max(highestCurrent_, record.current);
    }
    // Most records fall into the column of the record before: only its extremes move, and the
    // division that finds a record's column is spared.
    const bool inLast = !columns_.empty() && !broken &&
                        record.msecs >= origin_ + columns_.back().index * width_ &&
                        record.msecs < origin_ + (columns_.back().index + 1) * width_;
    if (inLast) {
        Column& column = columns_.back();
        for (std::size_t q = 0; q < QuantityCount; ++q) {
            Extremes& extremes = column.points[q];
            const Point point{record.msecs, values[q]};
            if (point.value < extremes[1].value) extremes[1] = point;
            if (point.value > extremes[2].value) extremes[2] = point;
            extremes[3] = point;
        }
        column.offsetSeconds = record.offsetSeconds;
    } else {
        Column column{.index = FloorDiv(record.msecs - origin_, width_),
                      .breakBefore = broken,
                      .offsetSeconds = record.offsetSeconds,
                      .points = {}};
        for (std::size_t q = 0; q < QuantityCount; ++q)
            column.points[q].fill(Point{record.msecs, values[q]});
        columns_.push_back(column);
    }
    previous_ = record.msecs;
    ++records_;
    // Compacting only at twice the budget leaves room for many new columns before the next pass.
    if (columns_.size() > 2 * budget_) Compact();
}

// Each round doubles the width. A record whose breaks alone make too many columns, or whose
// times jump back and forth, is joined across its breaks after some rounds, and as a last
// resort whatever its columns: the memory stays bounded whatever the file holds.
void CurveColumns::Compact() {
    for (int round = 0; columns_.size() > budget_; ++round) {
        width_ *= 2;
        // The first eight rounds respect breaks while the width grows 256-fold.
        const bool acrossBreaks = round >= 8;
        // Once the width passes four times the whole time range, all columns join into one, which
        // ends the loop.
        const bool everything = acrossBreaks && width_ > 4 * (latest_ - earliest_);
        std::vector<Column> merged;
        merged.reserve(budget_ + 1);
        for (Column& column : columns_) {
            // Halving the index fits the doubled width, as the origin stays: 6 and 7 become 3, and
            // -2 and -1 become -1.
            column.index = FloorDiv(column.index, 2);
            if (!merged.empty() && (everything || (merged.back().index == column.index &&
                                                   (acrossBreaks || !column.breakBefore))))
                Merge(merged.back(), column);
            else
                merged.push_back(column);
        }
        columns_ = std::move(merged);
    }
}

int CurveColumns::OffsetAt(qint64 msecs) const {
    int offset = columns_.empty() ? 0 : columns_.back().offsetSeconds;
    qint64 nearest = -1;
    for (const Column& column : columns_) {
        // The distance runs to the column's last record, the one its offset belongs to. On a tie
        // the earlier column wins.
        const qint64 distance = std::abs(column.points[Concrete][3].msecs - msecs);
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            offset = column.offsetSeconds;
        }
    }
    return offset;
}

CurveColumns::Pieces CurveColumns::Draw(Quantity quantity, qint64 from, qint64 to,
                                        int pixels) const {
    Pieces pieces;
    if (columns_.empty()) return pieces;
    // At least 1 ms, so an empty range does not divide by zero.
    const double span = static_cast<double>(std::max<qint64>(to - from, 1));
    const auto inside = [&](const Column& column) {
        const Extremes& e = column.points[quantity];
        // The first and last points need not be the earliest and latest once columns were joined
        // across a step back, so all four are searched.
        const auto [low, high] = std::minmax_element(
            e.begin(), e.end(), [](const Point& a, const Point& b) { return a.msecs < b.msecs; });
        return high->msecs >= from && low->msecs <= to;
    };

    QList<QPointF> line;
    Extremes bin{};
    std::optional<qint64> binPixel;
    const auto endBin = [&] {
        if (binPixel) Emit(bin, line);
        binPixel.reset();
    };
    const auto endPiece = [&] {
        // The open bin goes out first, or its points would slip into the next piece.
        endBin();
        if (!line.isEmpty()) pieces.push_back(std::move(line));
        line = {};
    };
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        const bool shown = inside(column) || (i > 0 && inside(columns_[i - 1])) ||
                           (i + 1 < columns_.size() && inside(columns_[i + 1]));
        // A hidden column ends the piece, so a line that leaves the range and returns is not
        // joined across it.
        if (!shown) {
            endPiece();
            continue;
        }
        if (column.breakBefore) endPiece();
        const Extremes& extremes = column.points[quantity];
        // With 100 pixels for 1000 ms, a point at 255 ms falls into pixel 25. Rounding down gives
        // points before the range negative pixels, apart from pixel 0.
        const auto pixel = static_cast<qint64>(
            std::floor(static_cast<double>(extremes[0].msecs - from) / span * pixels));
        if (binPixel && *binPixel != pixel) endBin();
        if (binPixel) {
            Merge(bin, extremes);
        } else {
            bin = extremes;
            binPixel = pixel;
        }
    }
    endPiece();
    return pieces;
}
