// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing_chart.h"

#include <QLegendMarker>
#include <algorithm>
#include <cmath>

namespace {

// Draws curing records as three lines on one chart, each split into segments at long gaps and at a
// size limit. Both forms of Add pass a record through Take, which starts a new segment where
// needed, gathers the points and updates the extremes; the points then go to the last segment and
// FollowData fits the axes. Points gathered for one segment must be handed over before the next is
// started, because they always go to the last one. The arrays here and every segment share one
// index order: concrete, ambient, current.
const std::array<QString, 3> SeriesNames{QStringLiteral("Teplota betonu"),
                                         QStringLiteral("Okolní teplota"),
                                         QStringLiteral("Proud výstupním vedením")};
const std::array<QColor, 3> SeriesColours{QColor(0xb0, 0x3a, 0x2e), QColor(0x2e, 0x6f, 0xb0),
                                          QColor(0x6a, 0x8f, 0x2e)};

// A piece of line with one point draws nothing; its point is drawn instead.
void ShowLonePoint(QLineSeries& series) {
    series.setPointsVisible(series.count() == 1);
}

// A line is drawn in pieces of at most this many points: a new point lays out its own piece
// again, not the whole week before it.
constexpr qsizetype PointsPerPiece = 2000;

qreal X(const QDateTime& time) {
    return static_cast<qreal>(time.toMSecsSinceEpoch());
}

}  // namespace

CuringCurve::CuringCurve()
    : owned_(std::make_unique<QChart>()),
      chart_(owned_.get()),
      timeAxis_(new QDateTimeAxis),
      temperatureAxis_(new QValueAxis),
      currentAxis_(new QValueAxis) {
    chart_->setTitle(QStringLiteral("Průběh teplot"));
    timeAxis_->setFormat(QStringLiteral("d.M. H:mm"));
    timeAxis_->setTitleText(QStringLiteral("čas"));
    temperatureAxis_->setTitleText(QStringLiteral("°C"));
    currentAxis_->setTitleText(QStringLiteral("A"));
    // The chart owns its axes once they are added.
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(temperatureAxis_, Qt::AlignLeft);
    chart_->addAxis(currentAxis_, Qt::AlignRight);
    const QDateTime now = QDateTime::currentDateTime();
    // An hour back from now stands in until the first record sets the axes.
    timeAxis_->setRange(now.addSecs(-3600), now);
    temperatureAxis_->setRange(0, 30);
    currentAxis_->setRange(0, 20);
    // Take and Flush use the last segment without checking, so there must be one from the start.
    StartSegment(false);
}

void CuringCurve::StartSegment(bool joined) {
    Segment segment{};
    for (std::size_t i = 0; i < segment.size(); ++i) {
        auto* series = new QLineSeries;
        series->setName(SeriesNames[i]);
        series->setColor(SeriesColours[i]);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(i == 2 ? currentAxis_ : temperatureAxis_);
        // The legend names each quantity once, whatever the number of pieces its line is in.
        if (!segments_.empty()) {
            for (QLegendMarker* marker : chart_->legend()->markers(series))
                marker->setVisible(false);
        }
        // Without the repeated point a hole would show between the two pieces.
        if (joined) series->append(lastPoints_[i]);
        segment[i] = series;
    }
    if (joined) ++joins_;
    segments_.push_back(segment);
}

void CuringCurve::Take(const CuringRecord& record, Points& points) {
    // Measured from the record taken last, not the latest one: a clock set back gives a negative
    // gap and breaks nothing. A gap of exactly LongestInterval does not break the line either.
    if (previous_ &&
        previous_->msecsTo(record.time) > std::chrono::milliseconds(LongestInterval).count()) {
        Flush(points);
        StartSegment(false);
    } else if (segments_.back()[0]->count() + pending_ >= PointsPerPiece) {
        // Flushed first, or the old piece's points would land in the new one.
        Flush(points);
        StartSegment(true);
    }
    const qreal x = X(record.time);
    // Set only after any new segment has started, since a joined one needs the previous record's
    // points.
    lastPoints_ = {QPointF(x, record.concrete), QPointF(x, record.ambient),
                   QPointF(x, record.current)};
    for (std::size_t i = 0; i < points.size(); ++i) points[i].append(lastPoints_[i]);
    ++pending_;
    // The extremes start at zero, which is no reading; the first record replaces them instead of
    // being compared with them.
    const bool first = !previous_;
    lowest_ = first ? std::min(record.concrete, record.ambient)
                    : std::min({lowest_, record.concrete, record.ambient});
    highest_ = first ? std::max(record.concrete, record.ambient)
                     : std::max({highest_, record.concrete, record.ambient});
    mostCurrent_ = first ? record.current : std::max(mostCurrent_, record.current);
    if (first || record.time < earliest_) earliest_ = record.time;
    if (first || record.time > latest_) latest_ = record.time;
    previous_ = record.time;
}

// Hands the gathered points to the current lines in one go: a line redrawn once, not once a
// point.
void CuringCurve::Flush(Points& points) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].isEmpty()) continue;
        QLineSeries* series = segments_.back()[i];
        // Appending to a copy of the points and replacing them all makes the series change once
        // per batch.
        QList<QPointF> all = series->points();
        all.append(points[i]);
        series->replace(all);
        ShowLonePoint(*series);
        points[i].clear();
    }
    pending_ = 0;
}

void CuringCurve::Add(const std::vector<CuringRecord>& records) {
    Points points;
    for (const CuringRecord& record : records) Take(record, points);
    Flush(points);
    FollowData();
}

void CuringCurve::Add(const CuringRecord& record) {
    Points points;
    Take(record, points);
    // Take leaves exactly one point in each list, even when it started a segment, so it is
    // appended directly without copying the piece as Flush would.
    for (std::size_t i = 0; i < points.size(); ++i) {
        segments_.back()[i]->append(points[i].constFirst());
        ShowLonePoint(*segments_.back()[i]);
    }
    pending_ = 0;
    FollowData();
}

void CuringCurve::FollowData() {
    // An empty batch added to an empty curve has nothing to fit.
    if (!previous_) return;
    if (earliest_ < timeAxis_->min() || latest_ > timeAxis_->max() || !followed_) {
        // A tenth of the span to spare, and at least ten minutes.
        const qint64 span = std::max<qint64>(earliest_.secsTo(latest_), 600);
        // The room is on the right, where new points come: ten hours of records get one hour more,
        // a single record ten minutes.
        timeAxis_->setRange(earliest_, latest_.addSecs(std::max<qint64>(span / 10, 600)));
    }
    if (lowest_ < temperatureAxis_->min() || highest_ > temperatureAxis_->max() || !followed_) {
        // Readings from -3.4 to 21.2 give -6 to 24 before the rounding to nice numbers.
        temperatureAxis_->setRange(std::floor(lowest_) - 2, std::ceil(highest_) + 2);
        temperatureAxis_->applyNiceNumbers();
    }
    if (mostCurrent_ > currentAxis_->max() || !followed_) {
        // The axis starts at zero; a highest current of 7.2 gives a top of 9 before rounding.
        currentAxis_->setRange(0, std::max(1.0, std::ceil(mostCurrent_) + 1));
        currentAxis_->applyNiceNumbers();
    }
    followed_ = true;
}

std::array<qsizetype, 3> CuringCurve::PointCounts() const {
    std::array<qsizetype, 3> counts{};
    for (const Segment& segment : segments_) {
        for (std::size_t i = 0; i < segment.size(); ++i) counts[i] += segment[i]->count();
    }
    // Joined pieces count the shared point twice: 2500 unbroken records lie in pieces of 2000 and
    // 501 points, and one join brings the sum back to 2500.
    for (qsizetype& count : counts) count -= joins_;
    return counts;
}

CuringChartWindow::CuringChartWindow(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("CuringChart"));
    setWindowTitle(QStringLiteral("Průběh teplot"));
    setRenderHint(QPainter::Antialiasing);
    // The view owns the chart from here on; the curve keeps a plain pointer for drawing, so the
    // chart is not deleted twice.
    setChart(curve_.Release());
    resize(720, 480);
}
