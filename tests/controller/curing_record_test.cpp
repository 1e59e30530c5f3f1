// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/curing_record.h"

#include <gtest/gtest.h>

namespace {

// A record as the log writes it: a status line, polls, a line the log never wrote, a gap of
// more than a quarter of an hour, and the concrete below 5 °C for a while.
const QByteArray Record =
    "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
    "no_heat_below_c,hysteresis_c,illumination\n"
    "2026-12-15T06:00:00+01:00,status,2,-1.5,12,70,20,1,-5,3,2\n"  // -1.5 as a float record
    "2026-12-15T06:10:00+01:00,poll,4,-1,12,,,,,,\n"
    "2026-12-15T06:12:00+01:00,poll,oops,-1,12,,,,,,\n"
    "2026-12-15T06:20:00+01:00,poll,10,0,12,,,,,,\n"
    "2026-12-15T07:00:00+01:00,poll,16,1,0,,,,,,\n"
    "2026-12-15T07:15:00+01:00,poll,14,2,0,,,,,,\n";

// By hand: intervals 6:00-6:10 (T 3, 1/6 h), 6:10-6:20 (T 7, 1/6 h), 6:20-7:00 (40 min: a gap),
// 7:00-7:15 (T 15, 1/4 h, just counted).
// Mean: (3/6 + 7/6 + 15/4) / (1/6 + 1/6 + 1/4) = 5.4167 / 0.5833 = 9.29.
// Below 5 °C: 1/6 h. Factor with datum -10: 13/6 + 17/6 + 25/4 = 11.25.
TEST(CuringSummaryTest, FollowsTheRecordAsComputedByHand) {
    // Line numbers start at 1 and include the header, which makes the "oops" line number 4.
    // Dropping it does not break the series: the records at 6:10 and 6:20 become neighbours, ten
    // minutes apart.
    const CuringRecordFile file = ParseCuringRecord(Record);
    // Has to be an ASSERT, since the next line indexes the list and would read past the end of an
    // empty one.
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 4);
    // The hours span the first to the last record with the gap included: 6:00 to 7:15 is 1.25,
    // printed as 1.3. Minimum and maximum come from single records, so 16.0 appears although no
    // counted interval has that mean.
    EXPECT_EQ(SummaryLines(Summarize(file)), (QStringList{
                                                 "records: 5",
                                                 "first: 2026-12-15T06:00:00+01:00",
                                                 "last: 2026-12-15T07:15:00+01:00",
                                                 "hours: 1.3",
                                                 "concrete_min_c: 2.0",
                                                 "concrete_max_c: 16.0",
                                                 "ambient_min_c: -1.5",
                                                 "ambient_max_c: 2.0",
                                                 "concrete_mean_c: 9.3",
                                                 "below_5c_hours: 0.2",
                                                 "temperature_time_factor_ch: 11.3",
                                                 "gaps: 1",
                                                 "skipped_lines: 1",
                                             }));
}

// The interval at 3 °C lies below the datum of 5 and adds nothing. If its negative share were
// summed, the result would be 2.5 instead of about 2.83.
TEST(CuringSummaryTest, TheDatumMovesTheFactorAndNothingBelowItCounts) {
    const CuringSummary summary = Summarize(ParseCuringRecord(Record), 5);
    // Only the intervals at 7 and 15 °C count: 2/6 + 10/4.
    EXPECT_NEAR(summary.temperatureTimeFactor, 2.0 / 6 + 10.0 / 4, 1e-9);
}

// Two records of the same moment leave no interval to weight by, so a time-weighted mean would
// divide zero by zero. The mean is then taken from the records themselves: (4 + 8) / 2 = 6.
TEST(CuringSummaryTest, IntervalsOfNoLengthAreGapsAndALoneRecordIsItsOwnMean) {
    const CuringSummary same =
        Summarize(ParseCuringRecord("2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n2026-12-15T06:00:"
                                    "00+01:00,poll,8,1,0,,,,,,\n"));
    EXPECT_EQ(same.gaps, 1);
    EXPECT_DOUBLE_EQ(same.concreteMean, 6);
    EXPECT_DOUBLE_EQ(same.hours, 0);
}

// The reason is only the beginning of the expected message, so the wording after it may change
// freely.
struct MalformedCase {
    const char* line;
    const char* reason;
};

class MalformedLineTest : public testing::TestWithParam<MalformedCase> {};

// A good line goes first and must survive, which shows that a bad line costs only itself. The text
// has no header, so the bad line is number 2.
TEST_P(MalformedLineTest, IsSkippedWithItsNumberAndReason) {
    const CuringRecordFile file = ParseCuringRecord(
        QByteArray("2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n") + GetParam().line + "\n");
    EXPECT_EQ(file.records.size(), 1u);
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 2);
    EXPECT_TRUE(file.skipped[0].reason.startsWith(GetParam().reason))
        << file.skipped[0].reason.toStdString();
}

// A full line has eleven fields, and a poll leaves the last six empty but keeps their commas.
// "inf" is refused although it can be read as a floating-point number, and the fault in the
// current column is reported with the temperatures. A cut-off header is not recognised as one and
// counts as a line of three fields.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLineTest,
    testing::Values(MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,0", "5 fields"},
                    MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,,", "12 fields"},
                    MalformedCase{"yesterday,poll,4,1,0,,,,,,", "no time"},
                    MalformedCase{"2026-12-15T06:00:00+01:00,poll,,1,0,,,,,,", "a temperature"},
                    MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,inf,,,,,,", "a temperature"},
                    MalformedCase{"2026-12-15T06:00:00+01:00,status,4,1,0,x,20,1,-5,3,2",
                                  "a setting"},
                    MalformedCase{"time,action,concrete_c", "3 fields"}));

// The carriage return must not stick to the last column, or the header would no longer match and
// would be listed as skipped.
TEST(CuringRecordTest, WindowsLineEndsAndTheHeaderAreTakenAsTheyCome) {
    const CuringRecordFile file = ParseCuringRecord(
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\r\n"
        "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\r\n");
    EXPECT_TRUE(file.skipped.empty());
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.records[0].concrete, 4);
}

TEST(CuringRecordTest, StoredMomentsReadAsTheLogWritesThem) {
    // ISODate parsing keeps the +01:00 offset, which the records below must write back unchanged.
    const QDateTime when = QDateTime::fromString("2026-12-15T06:30:00+01:00", Qt::ISODate);
    const ControllerReadings readings{21, 5, 25, 12};
    // The readings hold ambient 5 with fraction 25. A status record joins them to 5.25, while a
    // poll record drops the fraction and stores 5.
    EXPECT_EQ(StatusRecord(when, readings),
              (CuringRecord{"2026-12-15T06:30:00+01:00", when, 21, 5.25, 12}));
    EXPECT_EQ(PollRecord(when, readings),
              (CuringRecord{"2026-12-15T06:30:00+01:00", when, 21, 5, 12}));
}

TEST(CuringRecordTest, AFolderOrAMissingFileCannotBeRead) {
    for (const char* path : {"/", "/nonexistent/curing.csv"}) {
        SCOPED_TRACE(path);
        // Declared inside the loop so that a message from the first path cannot satisfy the check
        // for the second.
        QString error;
        EXPECT_FALSE(ReadCuringRecord(QString::fromLatin1(path), &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
