// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curing_summary.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr qint64 FiveMinutes = 300'000;

// A record of polls every five minutes from `start` for `count` readings; `at` gives the
// concrete temperature and the current of the k-th.
struct Sample {
    double concrete;
    double current = 0;
};
CuringRecordFile Polls(const QDateTime& start, int count, const std::function<Sample(int)>& at) {
    QByteArray text;
    for (int k = 0; k < count; ++k) {
        const Sample sample = at(k);
        text += QStringLiteral("%1,poll,%2,0,%3,,,,,,\n")
                    .arg(RecordTime(start.addMSecs(k * FiveMinutes)))
                    .arg(sample.concrete)
                    .arg(sample.current)
                    .toUtf8();
    }
    return ParseCuringRecord(text);
}

const QDateTime Start(QDate(2026, 12, 15), QTime(14, 0), QTimeZone(3600));

// S = -20 + 5 ln M over the temperature-time factor: 5 MPa at e^5 = 148.4 °C·h, 10 MPa at
// e^6 = 403.4 °C·h. At a constant 20 °C the factor grows by 30 °C·h an hour.
SummarySettings Calibrated() {
    std::vector<CalibrationPoint> points;
    for (const double maturity : {50.0, 150.0, 300.0})
        points.push_back({maturity, -20 + 5 * std::log(maturity)});
    return {.strength = StrengthSettings{.points = points, .targetMpa = 5, .stripMpa = 10}};
}

TEST(CuringSummaryTest, ATargetIsReachedAtTheFirstRecordPastItAndAnotherIsExpectedAtTheRate) {
    // Ten hours at 20 °C: 300 °C·h.
    const CuringSummary summary =
        Summarize(Polls(Start, 121, [](int) { return Sample{20}; }), Calibrated());
    ASSERT_TRUE(summary.strength);
    EXPECT_NEAR(summary.strength->maturity, 300, 1e-9);
    // 148.4 °C·h comes between 4:55 (147.5) and 5:00 (150).
    EXPECT_EQ(summary.strength->target.reached, "2026-12-15T19:00:00+01:00");
    EXPECT_FALSE(summary.strength->target.expected);
    // (403.43 - 300) / 30 h = 3.4476 h = 3:26:51 after the last record, at midnight.
    EXPECT_FALSE(summary.strength->strip.reached);
    EXPECT_EQ(summary.strength->strip.expected, "2026-12-16T03:26:51+01:00");
    EXPECT_FALSE(summary.strength->now.beyondCalibration);
    // Equivalent age at the reference temperature is the time itself.
    EXPECT_NEAR(summary.equivalentAgeHours, 10, 1e-9);

    const QStringList lines = SummaryLines(summary);
    for (const char* line : {"strength_mpa: 8.5", "beyond_calibration: no",
                             "target_reached: 2026-12-15T19:00:00+01:00", "strip_reached: no",
                             "target_expected: -", "strip_expected: 2026-12-16T03:26:51+01:00"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.join(u'\n').toStdString();
}

TEST(CuringSummaryTest, TheRateIsThatOfTheLastSixHours) {
    // Twelve hours: six at the datum, gaining nothing, then six at 20 °C. All the maturity was
    // gained over the last six hours; over the whole record the rate would be half of it.
    const CuringSummary summary = Summarize(
        Polls(Start, 145, [](int k) { return Sample{k <= 72 ? -10.0 : 20.0}; }), Calibrated());
    // By hand: the interval from -10 to 20 °C counts 15 °C above the datum, the 71 after it 30,
    // five minutes each.
    const double maturity = (71 * 30 + 15) / 12.0;
    EXPECT_NEAR(summary.strength->maturity, maturity, 1e-9);
    const double rate = maturity / 6;  // all of it in the last six hours
    const double hours = (std::exp(6.0) - maturity) / rate;
    const QDateTime expected = Start.addSecs(12 * 3600).addMSecs(std::llround(hours * 3.6e6));
    EXPECT_EQ(summary.strength->strip.expected, RecordTime(expected));
}

TEST(CuringSummaryTest, NoStrengthWhileTheMaturityIsZeroAndBeyondTheCalibrationItIsMarked) {
    const CuringSummary cold =
        Summarize(Polls(Start, 13, [](int) { return Sample{-12}; }), Calibrated());
    EXPECT_TRUE(SummaryLines(cold).contains("strength_mpa: -"));
    EXPECT_TRUE(SummaryLines(cold).contains("target_expected: -"));

    // Twenty hours at 20 °C: 600 °C·h, past the largest calibrated 300.
    const CuringSummary far =
        Summarize(Polls(Start, 241, [](int) { return Sample{20}; }), Calibrated());
    EXPECT_TRUE(far.strength->now.beyondCalibration);
    EXPECT_NEAR(*far.strength->now.mpa, -20 + 5 * std::log(600.0), 1e-9);
    EXPECT_TRUE(SummaryLines(far).contains("beyond_calibration: yes"));

    // Without a calibration no strength key is printed.
    const QStringList plain =
        SummaryLines(Summarize(Polls(Start, 13, [](int) { return Sample{20}; })));
    EXPECT_FALSE(plain.filter("strength_mpa").size());
    EXPECT_EQ(plain.last(), "record_sha256: -");
}

// A week of 5-second polls: the strength's trace for a chart stays small, never falls, and ends
// at the estimate.
TEST(CuringSummaryTest, TheStrengthTraceOfAWeekStaysSmallAndKeepsItsShape) {
    const int week = 7 * 24 * 720;
    const CuringSummary summary =
        Summarize(Polls(Start, week, [](int) { return Sample{20}; }), Calibrated());
    const auto& trace = summary.strength->trace;
    EXPECT_LE(trace.size(), 2049u);
    EXPECT_GT(trace.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(trace.begin(), trace.end(),
                               [](const auto& x, const auto& y) { return x.mpa < y.mpa; }));
    EXPECT_TRUE(std::is_sorted(trace.begin(), trace.end(),
                               [](const auto& x, const auto& y) { return x.msecs < y.msecs; }));
    EXPECT_NEAR(trace.back().mpa, *summary.strength->now.mpa, 0.01);
}

// 23:00 to 01:00 at 10 °C and 10 A: an hour heated on each side of midnight, and 230 V x 10 A
// x 1 h = 2.3 kWh each.
TEST(CuringSummaryTest, DaysAreSplitAtMidnight) {
    const QDateTime late(QDate(2026, 12, 15), QTime(23, 0), QTimeZone(3600));
    const CuringSummary summary = Summarize(Polls(late, 25, [](int k) {
        return Sample{k < 12 ? 10.0 : 20.0, 10};
    }));
    ASSERT_EQ(summary.days.size(), 2u);
    EXPECT_EQ(summary.days[0].day, QDate(2026, 12, 15));
    EXPECT_NEAR(summary.days[0].hoursHeated, 1, 1e-9);
    EXPECT_NEAR(summary.days[0].energyKwh, 2.3, 1e-9);
    EXPECT_EQ(summary.days[0].concreteMax, 10);
    EXPECT_EQ(summary.days[1].day, QDate(2026, 12, 16));
    EXPECT_NEAR(summary.days[1].hoursHeated, 1, 1e-9);
    EXPECT_EQ(summary.days[1].concreteMin, 20);
    // The interval 23:55 to 0:00 (10 to 20 °C, mean 15) is the old day's.
    EXPECT_NEAR(summary.days[0].concreteMean, (11 * 10 + 15) / 12.0, 1e-9);
    EXPECT_NEAR(summary.days[1].concreteMean, 20, 1e-9);
    EXPECT_NEAR(summary.energyKwh, 4.6, 1e-9);
}

// With prices, each interval's energy costs its start's price: two hours at 10 A and 230 V across
// 23:00 to 1:00, the price 2 before midnight and 5 after, the local hour by the record's offset.
TEST(CuringSummaryTest, TheHeatingsCostIsItsEnergyAtThePriceOfItsTime) {
    const QDateTime late(QDate(2026, 12, 15), QTime(23, 0), QTimeZone(3600));
    SummarySettings settings;
    settings.price = [](qint64 msecs, int offset) {
        return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(offset)).time().hour() == 23 ? 2.0
                                                                                            : 5.0;
    };
    const CuringSummary summary = Summarize(Polls(late, 25,
                                                  [](int) {
                                                      return Sample{10, 10};
                                                  }),
                                            settings);
    EXPECT_NEAR(summary.energyKwh, 4.6, 1e-9);
    ASSERT_TRUE(summary.cost);
    EXPECT_NEAR(*summary.cost, 2.3 * 2 + 2.3 * 5, 1e-9);
    EXPECT_FALSE(Summarize(Polls(late, 25, [](int) { return Sample{10, 10}; })).cost);
}

// The pour's maximum and its voltage are the pour file's: two intervals of ten minutes, the
// first at 62 °C (over a maximum of 60, under the default 65) and 4 A, the second at 46 °C and
// 2 A, on 400 V.
TEST(CuringSummaryTest, TheMaximumAndTheVoltageAreThePourFiles) {
    const CuringRecordFile file = ParseCuringRecord(
        "2026-12-15T06:00:00+01:00,poll,62,0,4,,,,,,\n"
        "2026-12-15T06:10:00+01:00,poll,62,0,4,,,,,,\n"
        "2026-12-15T06:20:00+01:00,poll,30,0,0,,,,,,\n");
    SummarySettings settings;
    settings.limits.maxConcrete = 60;
    settings.voltage = 400;
    const CuringSummary summary = Summarize(file, settings);
    EXPECT_NEAR(summary.hoursAboveMax, 1 / 6.0, 1e-9);
    // 400 V x (4 A x 1/6 h + 2 A x 1/6 h) = 0.4 kWh.
    EXPECT_NEAR(summary.energyKwh, 0.4, 1e-9);
    ASSERT_EQ(summary.days.size(), 1u);
    EXPECT_NEAR(summary.days[0].energyKwh, 0.4, 1e-9);
    EXPECT_NEAR(summary.days[0].hoursHeated, 2 / 6.0, 1e-9);
}

// The night the clocks go back (2026-10-25, 3:00 CEST becomes 2:00 CET) the day has 25 hours.
TEST(CuringSummaryTest, TheDayTheClocksGoBackHasTwentyFiveHours) {
    const qint64 start = QDateTime(QDate(2026, 10, 24), QTime(21, 0), QTimeZone(0))
                             .toMSecsSinceEpoch();  // 23:00 CEST
    const qint64 change =
        QDateTime(QDate(2026, 10, 25), QTime(1, 0), QTimeZone(0)).toMSecsSinceEpoch();
    QByteArray text;
    // To 01:00 CET on the 26th.
    for (qint64 at = start; at <= start + 28 * 3'600'000; at += FiveMinutes) {
        const int offset = at < change ? 7200 : 3600;
        text += QStringLiteral("%1,poll,10,0,10,,,,,,\n")
                    .arg(RecordTime(QDateTime::fromMSecsSinceEpoch(at, QTimeZone(offset))))
                    .toUtf8();
    }
    const CuringSummary summary = Summarize(ParseCuringRecord(text));
    EXPECT_EQ(summary.gaps, 0);
    ASSERT_EQ(summary.days.size(), 3u);
    EXPECT_NEAR(summary.days[0].hoursHeated, 1, 1e-9);
    EXPECT_EQ(summary.days[1].day, QDate(2026, 10, 25));
    EXPECT_NEAR(summary.days[1].hoursHeated, 25, 1e-9);
    EXPECT_NEAR(summary.days[2].hoursHeated, 2, 1e-9);
}

// An hour at 20 °C, an hour falling 4 °C, then level. The loss over the hour before each record
// is most at 2:00 (4 °C) and above 3 °C at 1:50 to 2:10: five intervals of five minutes.
TEST(CuringSummaryTest, TheSteepestHourOfCoolingAndTheTimeSpentBeyondTheLimit) {
    const CuringSummary summary = Summarize(Polls(Start, 49, [](int k) {
        return Sample{k <= 12 ? 20.0 : k <= 24 ? 20.0 - (k - 12) / 3.0 : 16.0};
    }));
    EXPECT_NEAR(summary.maxCoolingPerHour, 4, 1e-9);
    EXPECT_NEAR(summary.hoursCoolingFast, 25 / 60.0, 1e-9);

    // A gap breaks the hour: the same fall with a gap in the middle is never an hour long.
    CuringRecordFile broken = Polls(Start, 49, [](int k) {
        return Sample{k <= 12 ? 20.0 : k <= 24 ? 20.0 - (k - 12) / 3.0 : 16.0};
    });
    broken.records.erase(broken.records.begin() + 15, broken.records.begin() + 19);
    EXPECT_LT(Summarize(broken).maxCoolingPerHour, 4);
}

TEST(CuringSummaryTest, AlarmLinesMakeEpisodesAndABelowTheMinimumCountsTheLimitsOwn) {
    QByteArray text =
        "2026-12-15T06:00:00+01:00,poll,3,0,0,,,,,,\n"
        "2026-12-15T06:05:00+01:00,alarm-raised:concrete-cold,3,0,0,,,,,,\n"
        "2026-12-15T06:06:00+01:00,alarm-raised:controller-silent,,,,,,,,,\n"
        "2026-12-15T06:10:00+01:00,poll,3,0,0,,,,,,\n"
        "2026-12-15T06:20:00+01:00,alarm-cleared:concrete-cold,6,0,0,,,,,,\n"
        "2026-12-15T06:20:00+01:00,poll,6,0,0,,,,,,\n";
    SummarySettings settings;
    settings.limits.minConcrete = 4;
    const CuringSummary summary = Summarize(ParseCuringRecord(text), settings);
    EXPECT_EQ(summary.alarms, 2);
    ASSERT_EQ(summary.episodes.size(), 2u);
    EXPECT_EQ(summary.episodes[0].id, "concrete-cold");
    EXPECT_EQ(summary.episodes[0].cleared, "2026-12-15T06:20:00+01:00");
    EXPECT_EQ(summary.episodes[1].id, "controller-silent");
    EXPECT_FALSE(summary.episodes[1].cleared);
    // 6:00-6:10 at 3 °C is below 4; 6:10-6:20 at 4.5 is not. The 5 °C figure keeps both.
    EXPECT_NEAR(summary.hoursBelowMin, 1 / 6.0, 1e-9);
    EXPECT_NEAR(summary.below5Hours, 2 / 6.0, 1e-9);
}

// A PC clock set back (not the change of time: the offset stays): the period runs from the
// earliest to the latest time, the hours are the counted intervals, each counted once in its day,
// and the steps back are counted.
QDateTime December(int day, int hour, int minute) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute), QTimeZone(3600));
}

struct ClockBackCase {
    const char* name;
    std::vector<std::pair<QDateTime, QDateTime>> runs;  // polled every 5 minutes, in file order
    QString first;
    QString last;
    double hours;
    qint64 largestMsecs;
    std::vector<double> dayHours;  // heated at 10 A throughout
};

TEST(CuringSummaryTest, AClockSetBackNeverMakesTheRecordShorterOrCountsAnHourTwice) {
    const std::vector<ClockBackCase> cases{
        {"an hour back near the end",
         {{December(15, 8, 0), December(15, 10, 30)}, {December(15, 9, 30), December(15, 10, 0)}},
         "2026-12-15T08:00:00+01:00",
         "2026-12-15T10:30:00+01:00",
         3.0,
         3'600'000,
         {3.0}},
        {"back to before the record began",
         {{December(15, 10, 0), December(15, 10, 30)}, {December(15, 7, 0), December(15, 7, 30)}},
         "2026-12-15T07:00:00+01:00",
         "2026-12-15T10:30:00+01:00",
         1.0,
         12'600'000,
         {1.0}},
        {"an hour back across midnight",
         {{December(15, 22, 0), December(16, 0, 20)}, {December(15, 23, 20), December(16, 1, 0)}},
         "2026-12-15T22:00:00+01:00",
         "2026-12-16T01:00:00+01:00",
         4.0,
         3'600'000,
         {2.0 + 40 / 60.0, 20 / 60.0 + 1.0}},
    };
    for (const ClockBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray text;
        for (const auto& [from, to] : c.runs)
            for (QDateTime at = from; at <= to; at = at.addSecs(300))
                text += QStringLiteral("%1,poll,10,0,10,,,,,,\n").arg(RecordTime(at)).toUtf8();
        const CuringSummary summary = Summarize(ParseCuringRecord(text));
        EXPECT_EQ(summary.first, c.first);
        EXPECT_EQ(summary.last, c.last);
        EXPECT_NEAR(summary.hours, c.hours, 1e-9);
        EXPECT_EQ(summary.clockBack, 1);
        EXPECT_EQ(summary.largestClockBackMsecs, c.largestMsecs);
        ASSERT_EQ(summary.days.size(), c.dayHours.size());
        for (std::size_t i = 0; i < c.dayHours.size(); ++i) {
            EXPECT_NEAR(summary.days[i].hoursHeated, c.dayHours[i], 1e-9) << i;
            EXPECT_NEAR(summary.days[i].energyKwh, 2.3 * c.dayHours[i], 1e-9) << i;
        }
    }
}

// Two lines at the same moment (a status read and an event, a poll written twice) are no step
// back of the clock.
TEST(CuringSummaryTest, ARepeatedTimeIsNoStepBack) {
    const QString at = RecordTime(December(15, 8, 0));
    const CuringSummary summary = Summarize(ParseCuringRecord(
        QStringLiteral("%1,poll,10,0,10,,,,,,\n%1,poll,10,0,10,,,,,,\n%2,poll,10,0,10,,,,,,\n")
            .arg(at, RecordTime(December(15, 8, 5)))
            .toUtf8()));
    EXPECT_EQ(summary.clockBack, 0);
    EXPECT_TRUE(SummaryLines(summary).contains("clock_back: 0"));
}

// Seven steps back of a minute each: all counted, the first five named, the largest given.
TEST(CuringSummaryTest, NamesTheFirstFiveStepsBackAndCountsThemAll) {
    QByteArray text;
    QDateTime at(QDate(2026, 12, 15), QTime(6, 0), QTimeZone(3600));
    for (int step = 0; step < 7; ++step) {
        text += QStringLiteral("%1,poll,10,0,0,,,,,,\n").arg(RecordTime(at.addSecs(300))).toUtf8();
        text += QStringLiteral("%1,poll,10,0,0,,,,,,\n").arg(RecordTime(at.addSecs(240))).toUtf8();
        at = at.addSecs(600);
    }
    const CuringSummary summary = Summarize(ParseCuringRecord(text));
    EXPECT_EQ(summary.clockBack, 7);
    ASSERT_EQ(summary.clockBackMoments.size(), ClockBackMomentsKept);
    EXPECT_EQ(summary.clockBackMoments[0].from, "2026-12-15T06:05:00+01:00");
    EXPECT_EQ(summary.clockBackMoments[0].to, "2026-12-15T06:04:00+01:00");
    EXPECT_EQ(summary.clockBackMoments[4].from, "2026-12-15T06:45:00+01:00");
    EXPECT_TRUE(SummaryLines(summary).contains("clock_back: 7, largest 60 s"));
}

}  // namespace
