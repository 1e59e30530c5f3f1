// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/curing_curve.h"

#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QValueAxis>
#include <cmath>
#include <set>

#include "curve_records.h"

namespace {

struct BreakCase {
    const char* what;
    std::vector<CuringRecord> records;
    std::vector<qreal> firstTimes;  // where each piece of line begins

    friend void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.what; }
};

class CurveBreakTest : public testing::TestWithParam<BreakCase> {};

// Each piece after a break begins at the first record after it, never joined to the one before.
TEST_P(CurveBreakTest, StartsANewPieceAtTheRecordAfterTheBreak) {
    CuringCurve curve;
    const std::vector<CuringRecord>& records = GetParam().records;
    curve.Add(std::vector<CuringRecord>(records.begin(), records.end() - 1));
    curve.Add(records.back());
    const QList<qreal> firsts = FirstTimes(curve.Chart());
    EXPECT_EQ(std::vector<qreal>(firsts.begin(), firsts.end()), GetParam().firstTimes);
    EXPECT_EQ(curve.PointCounts()[0], static_cast<qsizetype>(records.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Records, CurveBreakTest,
    testing::Values(BreakCase{"no break",
                              {At("2026-12-15T06:00:00Z", 10), At("2026-12-15T06:15:00Z", 11),
                               At("2026-12-15T06:20:00Z", 12)},
                              {X("2026-12-15T06:00:00Z")}},
                    BreakCase{"gaps of more than a quarter of an hour",
                              {At("2026-12-15T06:00:00Z", 10), At("2026-12-15T06:15:00Z", 11),
                               At("2026-12-15T06:31:00Z", 12), At("2026-12-15T06:40:00Z", 13),
                               At("2026-12-15T07:00:00Z", 14)},
                              {X("2026-12-15T06:00:00Z"), X("2026-12-15T06:31:00Z"),
                               X("2026-12-15T07:00:00Z")}},
                    BreakCase{"time going backwards",
                              {At("2026-12-15T06:00:00Z", 10), At("2026-12-15T06:10:00Z", 11),
                               At("2026-12-15T05:00:00Z", 12), At("2026-12-15T05:05:00Z", 13)},
                              {X("2026-12-15T06:00:00Z"), X("2026-12-15T05:00:00Z")}}));

// A week of five-second polls is drawn with a few points for each pixel column, and a reading
// that stands out for one poll is still drawn.
TEST(CuringCurveTest, AWeekIsDrawnAtTheScreensResolutionAndKeepsALoneSpike) {
    CuringCurve curve;
    constexpr int Week = 7 * 24 * 720;
    constexpr int Spike = 54321;
    curve.Add(Polls("2026-12-15T06:00:00+01:00", Week,
                    [](int i) { return i == Spike ? 48.0 : 10.0 + (i / 720) % 3; }));
    const std::array<qsizetype, 3> counts = curve.PointCounts();
    EXPECT_LE(counts[0], 4 * 1000);
    EXPECT_GT(counts[0], 100);
    bool spikeDrawn = false;
    for (QLineSeries* line : Lines(curve.Chart(), "Teplota betonu")) {
        for (const QPointF& point : line->points()) spikeDrawn = spikeDrawn || point.y() == 48.0;
    }
    EXPECT_TRUE(spikeDrawn);
}

// No value sits on the chart's border, and a reading past the end of the time axis widens it.
TEST(CuringCurveTest, TheAxesKeepEveryReadingInsideWithRoomToSpare) {
    CuringCurve curve;
    curve.Add({At("2026-12-15T06:00:00+01:00", 10), At("2026-12-15T06:05:00+01:00", 30)});
    const auto axis = [&curve](Qt::Alignment side) {
        return static_cast<QValueAxis*>(
            curve.Chart()
                .axes(Qt::Vertical)
                .at(curve.Chart().axes(Qt::Vertical).at(0)->alignment() == side ? 0 : 1));
    };
    EXPECT_LT(axis(Qt::AlignLeft)->min(), 2);   // the ambient temperature
    EXPECT_GT(axis(Qt::AlignLeft)->max(), 30);  // the concrete's peak
    EXPECT_LT(axis(Qt::AlignRight)->min(), 8);  // the current
    EXPECT_GT(axis(Qt::AlignRight)->max(), 8);

    const qint64 end = curve.ToMsecs();
    curve.Add(At("2026-12-16T06:00:00+01:00", 12));
    EXPECT_GT(curve.ToMsecs(), end);
    EXPECT_GT(curve.ToMsecs(), At("2026-12-16T06:00:00+01:00", 0).msecs);
}

// The site's sensor below zero, where the controller's air stops at 0 °C: dotted, the axis
// reaching its coldest, broken where the sensor was silent.
TEST(CuringCurveTest, TheSitesSensorIsDrawnBelowZeroAndBrokenWhereSilent) {
    CuringCurve curve;
    curve.Add(Polls("2026-12-15T06:00:00+01:00", 3 * 12 * 60, [](int) { return 10; }));
    const qint64 start = At("2026-12-15T06:00:00+01:00", 0).msecs;
    std::vector<std::pair<qint64, double>> air;
    for (int minute = 0; minute < 60; minute += 10) air.emplace_back(start + minute * Minute, -8);
    // Silent for twenty minutes, then back.
    for (int minute = 70; minute < 150; minute += 10)
        air.emplace_back(start + minute * Minute, -14.5);
    curve.ShowSiteAir(air);
    const std::vector<QLineSeries*> pieces = Lines(curve.Chart(), "Vzduch (čidlo)");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0]->count() + pieces[1]->count(), static_cast<qsizetype>(air.size()));
    EXPECT_EQ(curve.SiteAirPointCount(), static_cast<qsizetype>(air.size()));
    EXPECT_EQ(pieces[0]->pen().style(), Qt::DotLine);
    EXPECT_TRUE(curve.OnTemperatureAxis(-14.5));
}

// A current axis starts at 0, whatever the margin; the limits' legend swatch is no quantity's.
TEST(CuringCurveTest, TheCurrentAxisStartsAtZeroAndTheLimitsHaveTheirOwnColour) {
    CuringCurve curve;
    curve.Add({At("2026-12-15T06:00:00+01:00", 10), At("2026-12-15T06:05:00+01:00", 12)});
    curve.ShowLimits(5, 25);
    for (QAbstractAxis* axis : curve.Chart().axes(Qt::Vertical)) {
        if (axis->alignment() == Qt::AlignRight) {
            EXPECT_EQ(static_cast<QValueAxis*>(axis)->min(), 0);
        }
    }
    std::map<QString, std::set<QRgb>> swatches;  // by the legend's label
    for (QLegendMarker* marker : curve.Chart().legend()->markers())
        swatches[marker->label()].insert(marker->brush().color().rgb());
    ASSERT_EQ(swatches["Meze betonu"].size(), 1u);
    for (const char* quantity : {"Teplota betonu", "Okolní teplota", "Proud výstupním vedením"})
        EXPECT_FALSE(
            swatches[QString::fromUtf8(quantity)].contains(*swatches["Meze betonu"].begin()))
            << quantity;
}

// The time axis's ticks fall on round times of the record's clock, whatever the PC's zone.
TEST(CuringCurveTest, TicksFallOnRoundTimesOfTheRecordsOwnClock) {
    CuringCurve curve;
    curve.Add(Polls("2026-12-15T06:07:00+05:30", 2 * 24 * 720, [](int) { return 12.0; }));
    auto* axis = static_cast<QCategoryAxis*>(curve.Chart().axes(Qt::Horizontal).at(0));
    const QStringList labels = axis->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        const auto tick = static_cast<qint64>(axis->endValue(label));
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(tick, Qt::OffsetFromUTC, 19800);
        EXPECT_EQ(local.time().minute(), 0);
        EXPECT_EQ(local.time().second(), 0);
        EXPECT_TRUE(label == local.toString("d.M. H:mm") || label == local.toString("d.M."));
        EXPECT_GE(tick, curve.FromMsecs());
        EXPECT_LE(tick, curve.ToMsecs());
    }
}

TEST(CuringCurveTest, ALoneReadingIsDrawnAsAPoint) {
    CuringCurve curve;
    curve.Add(At("2026-12-15T06:00:00+01:00", 10));
    const std::vector<QLineSeries*> lines = Lines(curve.Chart(), "Teplota betonu");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->count(), 1);
    EXPECT_TRUE(lines[0]->pointsVisible());
}

// The last day follows the record; a zoom stays where the operator put it.
TEST(CuringCurveTest, TheLastDayFollowsNewReadingsAndAZoomStays) {
    CuringCurve curve;
    curve.Add(Polls("2026-12-10T06:00:00+01:00", 5 * 24 * 60, [](int) { return 12.0; }));
    const qint64 latest = curve.Columns().LatestMsecs();
    curve.Show(CuringCurve::Span::LastDay);
    EXPECT_GE(curve.ToMsecs(), latest);
    EXPECT_LE(curve.FromMsecs(), latest - 23 * Hour);
    EXPECT_EQ(curve.ToMsecs() - curve.FromMsecs(), 24 * Hour);
    const qsizetype lastDay = curve.PointCounts()[0];

    CuringRecord next = At("2026-12-10T06:00:00+01:00", 12);
    next.msecs = latest + Hour;
    curve.Add(next);
    EXPECT_GE(curve.ToMsecs(), next.msecs);
    EXPECT_LE(curve.FromMsecs(), next.msecs - 23 * Hour);
    EXPECT_EQ(curve.ToMsecs() - curve.FromMsecs(), 24 * Hour);

    curve.ShowBetween(latest - 2 * Hour, latest - Hour);
    EXPECT_LT(curve.PointCounts()[0], lastDay);
    next.msecs += Hour;
    curve.Add(next);
    EXPECT_EQ(curve.FromMsecs(), latest - 2 * Hour);
    EXPECT_EQ(curve.ToMsecs(), latest - Hour);
}

}  // namespace
