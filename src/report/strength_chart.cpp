// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/strength_chart.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLegendMarker>
#include <algorithm>

#include "report/czech_text.h"

namespace {

// Builds a line chart once and refills it on each Show. The constructor creates the axes and
// series and hands them to the chart; Show turns millisecond times into hours since the start,
// replaces the points and then fits both axes. The raw pointers it draws through stay valid only
// while the chart lives, whoever owns it after Release.
double HoursBetween(qint64 from, qint64 to) {
    return static_cast<double>(to - from) / 3.6e6;
}

}  // namespace

StrengthChart::StrengthChart(const QLocale& numbers)
    : owned_(std::make_unique<QChart>()),
      chart_(owned_.get()),
      hours_(new QValueAxis),
      mpa_(new QValueAxis),
      estimate_(new QLineSeries),
      target_(new QLineSeries),
      strip_(new QLineSeries),
      expected_(new QScatterSeries) {
    chart_->setTitle(QCoreApplication::translate("StrengthChart", "Odhad pevnosti betonu"));
    chart_->setLocale(numbers);
    chart_->setLocalizeNumbers(true);
    chart_->legend()->setAlignment(Qt::AlignBottom);
    hours_->setTitleText(QCoreApplication::translate("StrengthChart", "hodin od začátku záznamu"));
    hours_->setLabelFormat(QStringLiteral("%.0f"));
    mpa_->setTitleText(QStringLiteral("MPa"));
    chart_->addAxis(hours_, Qt::AlignBottom);
    chart_->addAxis(mpa_, Qt::AlignLeft);
    estimate_->setName(QCoreApplication::translate("StrengthChart", "odhad pevnosti"));
    estimate_->setPen(QPen(QColor(0x4a, 0x3a, 0x8f), 2));
    target_->setPen(QPen(QColor(0xb0, 0x3a, 0x2e), 1.5, Qt::DashLine));
    strip_->setPen(QPen(QColor(0x2e, 0x6f, 0xb0), 1.5, Qt::DashLine));
    expected_->setName(QCoreApplication::translate("StrengthChart", "očekávané dosažení"));
    expected_->setColor(QColor(0x4a, 0x3a, 0x8f));
    expected_->setMarkerSize(9);
    for (QXYSeries* series :
         std::initializer_list<QXYSeries*>{estimate_, target_, strip_, expected_}) {
        // attachAxis needs both the series and the axis to be in the chart already, so the axes go
        // in above and each series just before.
        chart_->addSeries(series);
        series->attachAxis(hours_);
        series->attachAxis(mpa_);
    }
}

void StrengthChart::Show(const StrengthSummary& strength, qint64 startMsecs, qint64 endMsecs) {
    // A record shorter than an hour still gets a one-hour span, so the axis never shrinks to
    // nothing.
    const double hours = std::max(1.0, HoursBetween(startMsecs, endMsecs));
    QList<QPointF> points;
    double highest = 1;
    for (const StrengthSummary::Point& point : strength.trace) {
        points.append({HoursBetween(startMsecs, point.msecs), point.mpa});
        highest = std::max(highest, point.mpa);
    }
    if (strength.now.mpa) points.append({HoursBetween(startMsecs, endMsecs), *strength.now.mpa});
    estimate_->replace(points);

    // A moment expected more than twice the record's length after its end would squeeze the
    // curve into a corner: the text beside the chart says it instead.
    double right = hours;
    QList<QPointF> expected;
    const std::pair<const StrengthSummary::Target*, QLineSeries*> targets[] = {
        {&strength.target, target_}, {&strength.strip, strip_}};
    // This pass settles the right edge and the highest value over both targets; the lines wait for
    // the next pass because both must reach the final edge.
    for (const auto& [target, line] : targets) {
        // Cleared before the check, so a target that is no longer set leaves no old line behind.
        line->clear();
        if (!target->mpa) continue;
        highest = std::max(highest, *target->mpa);
        if (target->expected) {
            const double at = HoursBetween(
                startMsecs,
                QDateTime::fromString(*target->expected, Qt::ISODate).toMSecsSinceEpoch());
            // For a 48-hour record the limit is hour 144: a moment at hour 100 gets a marker and
            // widens the axis, one at hour 150 does neither.
            if (at <= 3 * hours) {
                expected.append({at, *target->mpa});
                right = std::max(right, at);
            }
        }
    }
    for (const auto& [target, line] : targets) {
        if (!target->mpa) continue;
        line->setName(QStringLiteral("%1 %2 MPa")
                          .arg(target == &strength.target
                                   ? QCoreApplication::translate("StrengthChart", "cílová pevnost")
                                   : QCoreApplication::translate("StrengthChart", "k odbednění"),
                               CzechNumber(*target->mpa)));
        line->replace({{0, *target->mpa}, {right, *target->mpa}});
    }
    expected_->replace(expected);
    // Runs once all series are filled, since an empty one loses its legend entry. The cast holds
    // because the constructor adds only QXYSeries.
    for (QLegendMarker* marker : chart_->legend()->markers())
        marker->setVisible(!static_cast<QXYSeries*>(marker->series())->points().isEmpty());
    // The margins keep the curve off the edges: a highest value of 30 MPa gives a range to 34.5
    // before the axis is rounded to even ticks.
    hours_->setRange(0, right * 1.03);
    hours_->applyNiceNumbers();
    mpa_->setRange(0, highest * 1.15);
    mpa_->applyNiceNumbers();
}
