// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/curing_curve.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLegendMarker>
#include <algorithm>
#include <cmath>

namespace {

// The window shows them in its language; the report, which installs no translator, in Czech.
QString SeriesName(std::size_t quantity) {
    switch (quantity) {
        case CurveColumns::Concrete:
            return QCoreApplication::translate("CuringCurve", "Teplota betonu");
        case CurveColumns::Ambient:
            return QCoreApplication::translate("CuringCurve", "Okolní teplota");
        default:
            return QCoreApplication::translate("CuringCurve", "Proud výstupním vedením");
    }
}
const std::array<QColor, 3> SeriesColours{QColor(0xb0, 0x3a, 0x2e), QColor(0x2e, 0x6f, 0xb0),
                                          QColor(0x6a, 0x8f, 0x2e)};
// The limits are no quantity: their legend's swatch must not pass for the concrete's.
const QColor LimitColour(0x50, 0x50, 0x50);
// The plan is the concrete's future: its colour, lighter.
const QColor PlanColour(0xe0, 0x8c, 0x7c);
const QColor ExpectedColour(0x2e, 0x8a, 0x57);
// The sensor's air is the air's: its colour, dotted.
const QColor& SiteAirColour = SeriesColours[1];

constexpr qint64 Minute = 60'000;
constexpr qint64 Hour = 60 * Minute;
constexpr qint64 Day = 24 * Hour;

// The spacings the time axis's ticks may have: each a round time of the clock or the calendar.
constexpr std::array<qint64, 17> TickSteps{
    Minute,  2 * Minute, 5 * Minute, 10 * Minute, 15 * Minute, 30 * Minute,
    Hour,    2 * Hour,   3 * Hour,   6 * Hour,    12 * Hour,   Day,
    2 * Day, 7 * Day,    14 * Day,   28 * Day,    91 * Day};
// Room for one tick's label.
constexpr int TickWidth = 110;
// The columns the chart's lines are drawn at when the chart has not been laid out yet.
constexpr int UnlaidPixels = 1000;

qint64 FloorTo(qint64 value, qint64 step) {
    const qint64 quotient = value / step;
    return (value % step != 0 && value < 0 ? quotient - 1 : quotient) * step;
}

// A margin above and below, so that no peak sits on the chart's border.
std::pair<double, double> WithMargin(double lowest, double highest, double least) {
    const double margin = std::max(least, (highest - lowest) * 0.08);
    return {lowest - margin, highest + margin};
}

}  // namespace

CuringCurve::CuringCurve(const QLocale& numbers)
    : owned_(std::make_unique<QChart>()),
      chart_(owned_.get()),
      timeAxis_(new QCategoryAxis),
      temperatureAxis_(new QValueAxis),
      currentAxis_(new QValueAxis) {
    chart_->setTitle(QCoreApplication::translate("CuringCurve", "Průběh teplot"));
    chart_->setLocale(numbers);
    chart_->setLocalizeNumbers(true);
    timeAxis_->setTitleText(QCoreApplication::translate("CuringCurve", "čas"));
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    temperatureAxis_->setTitleText(QStringLiteral("°C"));
    currentAxis_->setTitleText(QStringLiteral("A"));
    // The chart owns its axes once they are added.
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(temperatureAxis_, Qt::AlignLeft);
    chart_->addAxis(currentAxis_, Qt::AlignRight);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    from_ = now - Hour;
    to_ = now;
    temperatureAxis_->setRange(0, 30);
    currentAxis_->setRange(0, 20);
    for (std::size_t quantity = 0; quantity < pieces_.size(); ++quantity) Piece(quantity, 0);
    SetTimeTicks();
    // The ticks and the lines' resolution follow the plot's width, which a chart has only once it
    // is laid out, and again whenever its window is resized.
    QObject::connect(chart_, &QChart::plotAreaChanged, chart_, [this] {
        if (!drawing_ && Pixels() != ticksFor_[2]) Redraw();
    });
    // A zoom (a dragged box) moves the time axis: the lines are drawn again for what it shows.
    QObject::connect(timeAxis_, &QValueAxis::rangeChanged, chart_, [this](qreal min, qreal max) {
        if (drawing_) return;
        view_ = View::Chosen;
        from_ = static_cast<qint64>(min);
        to_ = static_cast<qint64>(max);
        Redraw();
    });
}

QLineSeries& CuringCurve::Piece(std::size_t quantity, std::size_t index) {
    std::vector<QLineSeries*>& pieces = pieces_[quantity];
    while (pieces.size() <= index) {
        auto* series = new QLineSeries;
        series->setName(SeriesName(quantity));
        series->setColor(SeriesColours[quantity]);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(quantity == CurveColumns::Current ? currentAxis_ : temperatureAxis_);
        // The legend names each quantity once, whatever the number of pieces its line is in.
        if (!pieces.empty()) {
            for (QLegendMarker* marker : chart_->legend()->markers(series))
                marker->setVisible(false);
        }
        pieces.push_back(series);
    }
    return *pieces[index];
}

void CuringCurve::Load(CurveColumns columns) {
    columns_ = std::move(columns);
    Follow();
}

void CuringCurve::Add(const std::vector<CuringRecord>& records) {
    for (const CuringRecord& record : records) columns_.Add(record);
    Follow();
}

void CuringCurve::Add(const CuringRecord& record) {
    columns_.Add(record);
    Follow();
}

void CuringCurve::Show(Span span) {
    view_ = span == Span::Whole     ? View::Whole
            : span == Span::LastDay ? View::LastDay
                                    : View::LastWeek;
    followed_ = false;
    Follow();
}

void CuringCurve::ShowBetween(qint64 fromMsecs, qint64 toMsecs) {
    if (toMsecs <= fromMsecs) return;
    view_ = View::Chosen;
    from_ = fromMsecs;
    to_ = toMsecs;
    Redraw();
}

// Moves the view with the record unless the operator chose what it shows. The view ends with
// room to spare, so that most new records fall inside it and leave the axes as they are.
void CuringCurve::Follow() {
    if (columns_.Empty()) return;
    const qint64 earliest = columns_.EarliestMsecs();
    const qint64 latest = columns_.LatestMsecs();
    switch (view_) {
        case View::Whole: {
            const qint64 last = LatestShown();
            if (followed_ && earliest >= from_ && last <= to_) break;
            const qint64 span = std::max<qint64>(last - earliest, 10 * Minute);
            from_ = earliest - std::max<qint64>(span / 50, Minute);
            to_ = last + std::max<qint64>(span / 10, 10 * Minute);
            break;
        }
        case View::LastDay:
        case View::LastWeek: {
            const qint64 span = view_ == View::LastDay ? Day : 7 * Day;
            if (followed_ && latest <= to_ && to_ - span <= from_) break;
            to_ = latest + span / 50;
            from_ = to_ - span;
            break;
        }
        case View::Chosen:
            break;
    }
    followed_ = true;
    Redraw();
}

int CuringCurve::Pixels() const {
    const int width = static_cast<int>(chart_->plotArea().width());
    return width > 50 ? width : UnlaidPixels;
}

void CuringCurve::Redraw() {
    drawing_ = true;
    const int pixels = Pixels();
    for (std::size_t quantity = 0; quantity < pieces_.size(); ++quantity) {
        const CurveColumns::Pieces pieces =
            columns_.Draw(static_cast<CurveColumns::Quantity>(quantity), from_, to_, pixels);
        for (std::size_t i = 0; i < std::max(pieces.size(), pieces_[quantity].size()); ++i) {
            QLineSeries& series = Piece(quantity, i);
            if (i < pieces.size()) {
                // Laying a line out again costs far more than seeing that it has not changed.
                if (series.points() != pieces[i]) series.replace(pieces[i]);
                // A piece of line with one point draws nothing; its point is drawn instead.
                series.setPointsVisible(pieces[i].size() == 1);
            } else if (series.count() > 0) {
                series.clear();
            }
        }
    }
    for (std::size_t i = 0; i < limitLines_.size(); ++i) {
        if (!limitLines_[i]) continue;
        const QList<QPointF> across{{static_cast<qreal>(from_), limits_[i]},
                                    {static_cast<qreal>(to_), limits_[i]}};
        if (limitLines_[i]->points() != across) limitLines_[i]->replace(across);
    }
    SetTimeTicks();
    SetValueRanges();
    DrawPlan();
    DrawSiteAir();
    drawing_ = false;
}

void CuringCurve::ShowSiteAir(std::vector<std::pair<qint64, double>> air) {
    siteAir_ = std::move(air);
    rangesFor_ = {};
    Follow();
}

qsizetype CuringCurve::SiteAirPointCount() const {
    qsizetype count = 0;
    for (const QLineSeries* series : airPieces_) count += series->count();
    return count;
}

// The sensor's points within the view, in pieces broken where it was silent.
void CuringCurve::DrawSiteAir() {
    std::vector<QList<QPointF>> pieces;
    std::optional<qint64> previous;
    for (const auto& [msecs, celsius] : siteAir_) {
        if (msecs < from_ || msecs > to_) {
            previous.reset();
            continue;
        }
        if (!previous || msecs <= *previous || msecs - *previous > LongestIntervalMs)
            pieces.emplace_back();
        pieces.back() << QPointF(static_cast<qreal>(msecs), celsius);
        previous = msecs;
    }
    DrawPieces(airPieces_, pieces, QCoreApplication::translate("CuringCurve", "Vzduch (čidlo)"),
               QPen(SiteAirColour, 1.5, Qt::DotLine));
}

// A line of a few pieces on the temperature axis: the series made as more pieces are needed,
// kept (emptied) when fewer are, only the first named in the legend.
void CuringCurve::DrawPieces(std::vector<QLineSeries*>& lines,
                             const std::vector<QList<QPointF>>& pieces, const QString& name,
                             const QPen& pen) {
    while (lines.size() < pieces.size()) {
        auto* series = new QLineSeries;
        series->setName(name);
        series->setPen(pen);
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(temperatureAxis_);
        if (!lines.empty())
            for (QLegendMarker* marker : chart_->legend()->markers(series))
                marker->setVisible(false);
        lines.push_back(series);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i < pieces.size()) {
            if (lines[i]->points() != pieces[i]) lines[i]->replace(pieces[i]);
        } else if (lines[i]->count() > 0) {
            lines[i]->clear();
        }
    }
}

qint64 CuringCurve::LatestShown() const {
    const qint64 latest = columns_.LatestMsecs();
    return plan_.steps.empty() ? latest : std::max(latest, plan_.endMsecs);
}

void CuringCurve::ShowPlan(PlannedCourse course) {
    plan_ = std::move(course);
    followed_ = false;
    Follow();
}

// A step line: each set point held from its step's moment to the next's, in pieces broken where
// heating is not allowed.
void CuringCurve::DrawPlan() {
    std::vector<QList<QPointF>> pieces;
    const std::vector<PlannedCourse::Step>& steps = plan_.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].setpoint) continue;
        const qint64 end = i + 1 < steps.size() ? steps[i + 1].fromMsecs : plan_.endMsecs;
        if (i == 0 || !steps[i - 1].setpoint) pieces.emplace_back();
        pieces.back() << QPointF(static_cast<qreal>(steps[i].fromMsecs), *steps[i].setpoint)
                      << QPointF(static_cast<qreal>(end), *steps[i].setpoint);
    }
    DrawPieces(planPieces_, pieces, QCoreApplication::translate("CuringCurve", "Plán"),
               QPen(PlanColour, 2.5));
    // The first piece names the plan in the legend only while there is one.
    if (!planPieces_.empty())
        for (QLegendMarker* marker : chart_->legend()->markers(planPieces_.front()))
            marker->setVisible(!pieces.empty());

    if (!plan_.expectedMsecs || plan_.steps.empty()) {
        if (expected_) {
            expected_->clear();
            for (QLegendMarker* marker : chart_->legend()->markers(expected_))
                marker->setVisible(false);
        }
        return;
    }
    if (!expected_) {
        expected_ = new QLineSeries;
        expected_->setName(QCoreApplication::translate("CuringCurve", "Cíl pevnosti"));
        expected_->setPen(QPen(ExpectedColour, 2, Qt::DotLine));
        chart_->addSeries(expected_);
        expected_->attachAxis(timeAxis_);
        expected_->attachAxis(temperatureAxis_);
    }
    const auto at = static_cast<qreal>(*plan_.expectedMsecs);
    const QList<QPointF> across{{at, temperatureAxis_->min()}, {at, temperatureAxis_->max()}};
    if (expected_->points() != across) expected_->replace(across);
    for (QLegendMarker* marker : chart_->legend()->markers(expected_)) marker->setVisible(true);
}

std::pair<qsizetype, qsizetype> CuringCurve::PlanPointCounts() const {
    qsizetype planned = 0;
    for (const QLineSeries* series : planPieces_) planned += series->count();
    return {planned, expected_ ? expected_->count() : 0};
}

void CuringCurve::ShowLimits(double lowest, double highest) {
    limits_ = {lowest, highest};
    for (std::size_t i = 0; i < limitLines_.size(); ++i) {
        if (!limitLines_[i]) {
            limitLines_[i] = new QLineSeries;
            limitLines_[i]->setName(QCoreApplication::translate("CuringCurve", "Meze betonu"));
            limitLines_[i]->setPen(QPen(LimitColour, 1.5, Qt::DashLine));
            chart_->addSeries(limitLines_[i]);
            limitLines_[i]->attachAxis(timeAxis_);
            limitLines_[i]->attachAxis(temperatureAxis_);
            if (i > 0)
                for (QLegendMarker* marker : chart_->legend()->markers(limitLines_[i]))
                    marker->setVisible(false);
        }
    }
    Redraw();
}

// Ticks on round times (whole hours, six hours, days, as the span needs), of the clock the
// record was written by: its own offsets, not the PC's.
void CuringCurve::SetTimeTicks() {
    const std::array<qint64, 3> shown{from_, to_, Pixels()};
    if (shown == ticksFor_) return;
    ticksFor_ = shown;
    const bool wasDrawing = drawing_;
    drawing_ = true;
    for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
    const qint64 span = std::max<qint64>(to_ - from_, 1);
    const qint64 ticks = std::max(2, Pixels() / TickWidth);
    const qint64 step = *std::find_if(TickSteps.begin(), TickSteps.end() - 1,
                                      [&](qint64 candidate) { return span / candidate <= ticks; });
    const QString format = step >= Day        ? QStringLiteral("d.M.")
                           : span > 300 * Day ? QStringLiteral("d.M.yyyy H:mm")
                                              : QStringLiteral("d.M. H:mm");
    timeAxis_->setStartValue(static_cast<qreal>(from_));
    const qint64 offset = static_cast<qint64>(columns_.OffsetAt(from_)) * 1000;
    for (qint64 tick = FloorTo(from_ + offset, step) + step - offset; tick <= to_; tick += step) {
        const int tickOffset = columns_.OffsetAt(tick);
        timeAxis_->append(
            QDateTime::fromMSecsSinceEpoch(tick, Qt::OffsetFromUTC, tickOffset).toString(format),
            static_cast<qreal>(tick));
    }
    timeAxis_->setRange(static_cast<qreal>(from_), static_cast<qreal>(to_));
    drawing_ = wasDrawing;
}

void CuringCurve::SetValueRanges() {
    if (columns_.Empty()) return;
    std::array<double, 4> extremes{columns_.LowestTemperature(), columns_.HighestTemperature(),
                                   columns_.LowestCurrent(), columns_.HighestCurrent()};
    for (const PlannedCourse::Step& step : plan_.steps) {
        if (!step.setpoint) continue;
        extremes[0] = std::min(extremes[0], *step.setpoint);
        extremes[1] = std::max(extremes[1], *step.setpoint);
    }
    for (const auto& [msecs, celsius] : siteAir_) {
        extremes[0] = std::min(extremes[0], celsius);
        extremes[1] = std::max(extremes[1], celsius);
    }
    if (extremes == rangesFor_) return;
    rangesFor_ = extremes;
    const auto [low, high] = WithMargin(extremes[0], extremes[1], 1.0);
    temperatureAxis_->setRange(std::floor(low), std::ceil(high));
    temperatureAxis_->applyNiceNumbers();
    // A current is never below 0: its axis starts there, with the margin above only.
    const double most = WithMargin(0, std::max(0.0, extremes[3]), 0.5).second;
    currentAxis_->setRange(0, most);
    currentAxis_->applyNiceNumbers();
}

std::array<qsizetype, 3> CuringCurve::PointCounts() const {
    std::array<qsizetype, 3> counts{};
    for (std::size_t quantity = 0; quantity < counts.size(); ++quantity) {
        for (const QLineSeries* series : pieces_[quantity]) counts[quantity] += series->count();
    }
    return counts;
}

bool CuringCurve::OnTemperatureAxis(double temperature) const {
    return temperature >= temperatureAxis_->min() && temperature <= temperatureAxis_->max();
}

QPointF CuringCurve::Position(qint64 msecs, double temperature) const {
    return chart_->mapToPosition(QPointF(static_cast<qreal>(msecs), temperature),
                                 pieces_[CurveColumns::Concrete].front());
}
