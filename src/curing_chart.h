// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "controller/curing_record.h"

// The curing curve: concrete and ambient temperature (°C, left axis) and line current (A, right
// axis) against clock time, a point for every record. Records further apart than
// LongestInterval break the lines. The same chart is shown in a window and drawn into the report.
class CuringCurve {
  public:
    CuringCurve();

    QChart& Chart() { return *chart_; }
    // Gives the chart away, to a view or a scene that then owns it; the curve still draws on it.
    QChart* Release() { return owned_.release(); }

    // Many records at once, as when a record is read back: each line gets its points in one go.
    void Add(const std::vector<CuringRecord>& records);
    void Add(const CuringRecord& record);

    // Points in every line of one quantity, in the order concrete, ambient, current.
    std::array<qsizetype, 3> PointCounts() const;

  private:
    using Segment = std::array<QLineSeries*, 3>;  // concrete, ambient, current
    using Points = std::array<QList<QPointF>, 3>;
    // A new piece of each line; a joined one starts at the point the last piece ended with.
    void StartSegment(bool joined);
    void Flush(Points& points);
    void Take(const CuringRecord& record, Points& points);
    // Widens the axes when the data leaves them, with room to spare, so that a new point rarely
    // makes the chart lay out every line again.
    void FollowData();

    std::unique_ptr<QChart> owned_;
    QChart* chart_;
    QDateTimeAxis* timeAxis_;
    QValueAxis* temperatureAxis_;
    QValueAxis* currentAxis_;
    std::vector<Segment> segments_;
    qsizetype pending_ = 0;  // points gathered for the current piece, not yet handed over
    int joins_ = 0;          // pieces that repeat their predecessor's last point
    std::array<QPointF, 3> lastPoints_{};
    std::optional<QDateTime> previous_;  // the last record's time, for the breaks
    QDateTime earliest_;
    QDateTime latest_;
    double lowest_ = 0;
    double highest_ = 0;
    double mostCurrent_ = 0;
    bool followed_ = false;  // the axes have been set from the data once
};

// The window "Průběh teplot" beside the operator window.
class CuringChartWindow final : public QChartView {
    Q_OBJECT

  public:
    explicit CuringChartWindow(QWidget* parent = nullptr);

    CuringCurve& Curve() { return curve_; }

  private:
    CuringCurve curve_;
};
