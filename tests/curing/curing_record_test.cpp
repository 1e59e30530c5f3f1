// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curing_record.h"
#include "curing/curing_summary.h"

#include <gtest/gtest.h>

#include <algorithm>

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
// 7:00-7:15 (T 15, 1/4 h, just counted): 0.58 h counted.
// Mean: (3/6 + 7/6 + 15/4) / (1/6 + 1/6 + 1/4) = 5.4167 / 0.5833 = 9.29.
// Below 5 °C: 1/6 h. Factor with datum -10: 13/6 + 17/6 + 25/4 = 11.25.
// Equivalent age: the Arrhenius factors at 3, 7 and 15 °C are 0.2282, 0.3673 and 0.7476, so
// 0.2282/6 + 0.3673/6 + 0.7476/4 = 0.286 h. No hour-long run: no cooling. Energy: 230 V x 12 A x
// 1/3 h = 0.92 kWh.
TEST(CuringSummaryTest, FollowsTheRecordAsComputedByHand) {
    const CuringRecordFile file = ParseCuringRecord(Record);
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 4);
    EXPECT_EQ(SummaryLines(Summarize(file)), (QStringList{
                                                 "records: 5",
                                                 "first: 2026-12-15T06:00:00+01:00",
                                                 "last: 2026-12-15T07:15:00+01:00",
                                                 "hours: 0.6",
                                                 "concrete_min_c: 2.0",
                                                 "concrete_max_c: 16.0",
                                                 "ambient_min_c: -1.5",
                                                 "ambient_max_c: 2.0",
                                                 "concrete_mean_c: 9.3",
                                                 "below_5c_hours: 0.2",
                                                 "temperature_time_factor_ch: 11.3",
                                                 "gaps: 1",
                                                 "skipped_lines: 1",
                                                 "equivalent_age_h: 0.3",
                                                 "hours_below_min: 0.2",
                                                 "max_cooling_c_per_h: 0.0",
                                                 "energy_kwh: 0.9",
                                                 "alarms: 0",
                                                 "readings_dropped: 0",
                                                 "clock_back: 0",
                                                 "record_sha256: -",
                                             }));
}

TEST(CuringSummaryTest, TheDatumMovesTheFactorAndNothingBelowItCounts) {
    const CuringSummary summary = Summarize(ParseCuringRecord(Record), {.maturity = {.datum = 5}});
    // Only the intervals at 7 and 15 °C count: 2/6 + 10/4.
    EXPECT_NEAR(summary.temperatureTimeFactor, 2.0 / 6 + 10.0 / 4, 1e-9);
}

TEST(CuringSummaryTest, IntervalsOfNoLengthAreGapsAndALoneRecordIsItsOwnMean) {
    const CuringSummary same =
        Summarize(ParseCuringRecord("2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n2026-12-15T06:00:"
                                    "00+01:00,poll,8,1,0,,,,,,\n"));
    EXPECT_EQ(same.gaps, 1);
    EXPECT_DOUBLE_EQ(same.concreteMean, 6);
    EXPECT_DOUBLE_EQ(same.hours, 0);
}

struct MalformedCase {
    const char* line;
    const char* reason;
};

class MalformedLineTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedLineTest, IsSkippedWithItsNumberAndReason) {
    const CuringRecordFile file = ParseCuringRecord(
        QByteArray("2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n") + GetParam().line + "\n");
    EXPECT_EQ(file.records.size(), 1u);
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 2);
    EXPECT_TRUE(file.skipped[0].reason.startsWith(GetParam().reason))
        << file.skipped[0].reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLineTest,
    testing::Values(
        MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,0", "5 fields"},
        MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,,", "12 fields"},
        MalformedCase{"yesterday,poll,4,1,0,,,,,,", "no time"},
        MalformedCase{"2026-12-15T06:00:00+01:00,poll,,1,0,,,,,,", "a temperature"},
        MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,inf,,,,,,", "a temperature"},
        MalformedCase{"2026-12-15T06:00:00+01:00,status,4,1,0,x,20,1,-5,3,2", "a setting"},
        MalformedCase{"2026-12-15T06:00:00+01:00,status,4,1,0,70,20,1,-5,3,x", "a setting"},
        MalformedCase{"2026-02-30T06:00:00+01:00,poll,4,1,0,,,,,,", "no time"},
        MalformedCase{"2026-12-15T06:00:00+01:00,poll,4,1,nan,,,,,,", "a temperature"},
        MalformedCase{"time,action,concrete_c", "3 fields"}));

// The programs' own notes beside the readings, whatever fields they carry, are neither readings
// nor malformed lines; an alarm's line is still an alarm.
TEST(CuringRecordTest, ALineWhoseActionHoldsAColonIsAnEvent) {
    const CuringRecordFile file = ParseCuringRecord(
        "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n"
        "2026-12-15T06:00:05+01:00,gap:disk:3,,,,,,,,,\n"
        "2026-12-15T06:00:05+01:00,remote:applied,16,3,0,50,16,1,-5,2,3\n"
        "2026-12-15T06:00:05+01:00,plan:proposed:18\n"
        "2026-12-15T06:00:10+01:00,alarm-raised:concrete-cold,4,1,0,,,,,,\n"
        "2026-12-15T06:00:12+01:00,plan:applied,,,,100,16,1,-15,2,3\n"
        "2026-12-15T06:00:15+01:00,poll,5,1,0,,,,,,\n");
    EXPECT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.alarms.size(), 1u);
    EXPECT_EQ(file.reading.events, 4);
    EXPECT_EQ(file.reading.skipped, 0);
    // The plan's and the office's lines are kept for the report, with what their columns say.
    EXPECT_EQ(file.reading.acts,
              (std::vector<ActLine>{
                  {"2026-12-15T06:00:05+01:00", "remote:applied", 16, 1},
                  {"2026-12-15T06:00:05+01:00", "plan:proposed:18", std::nullopt, std::nullopt},
                  {"2026-12-15T06:00:12+01:00", "plan:applied", 16, 1}}));
}

// The site's sensor's lines are events to a reader that does not ask for them, and the air,
// signed, to one that does; a line whose air is no number or none on earth is passed over.
TEST(CuringRecordTest, AnAirLineIsAnEventThatGivesTheSitesAir) {
    EXPECT_EQ(AirAction(-7.44), "air:-7.4");
    EXPECT_EQ(AirAction(-0.04), "air:0.0");
    EXPECT_EQ(AirAction(12.35), "air:12.4");
    const QByteArray text =
        "2026-12-15T06:00:00+01:00,poll,4,0,0,,,,,,\n"
        "2026-12-15T06:00:00+01:00,air:-7.4,,,,,,,,,\n"
        "2026-12-15T06:10:00Z,air:-8.0,,,,,,,,,\n"
        "2026-12-15T06:20:00+01:00,air:cold,,,,,,,,,\n"
        "2026-12-15T06:30:00+01:00,air:-99,,,,,,,,,\n"
        "2026-12-15T06:40:00+01:00,poll,4,0,0,,,,,,\n";
    const CuringRecordFile file = ParseCuringRecord(text);
    EXPECT_EQ(file.records.size(), 2u);
    EXPECT_EQ(file.reading.events, 4);
    EXPECT_EQ(file.reading.skipped, 0);
    std::vector<std::pair<qint64, double>> air;
    CuringRecordReader reader([](const CuringRecord&) {});
    reader.OnAir([&air](qint64 msecs, double celsius) { air.emplace_back(msecs, celsius); });
    reader.Feed(text);
    reader.Finish();
    const qint64 six = QDateTime(QDate(2026, 12, 15), QTime(5, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(air,
              (std::vector<std::pair<qint64, double>>{{six, -7.4}, {six + 70 * 60'000, -8.0}}));
}

// Who acknowledged an alarm is read back while the alarm stays raised; a clearing or a raising
// after it ends it.
TEST(CuringRecordTest, AnAcknowledgementHoldsUntilTheAlarmClearsOrIsRaisedAgain) {
    const CuringRecordFile file = ParseCuringRecord(
        "2026-12-15T06:00:00+01:00,alarm-raised:concrete-cold,4,1,0,,,,,,\n"
        "2026-12-15T06:00:00+01:00,alarm-raised:heater-idle,4,1,0,,,,,,\n"
        "2026-12-15T06:05:00+01:00,alarm-acknowledged:concrete-cold?by=novak,,,,,,,,,\n"
        "2026-12-15T06:06:00+01:00,alarm-acknowledged:heater-idle?by=dvorak,,,,,,,,,\n"
        "2026-12-15T06:07:00+01:00,alarm-cleared:heater-idle,5,1,0,,,,,,\n"
        "2026-12-15T06:08:00+01:00,alarm-raised:heater-idle,5,1,0,,,,,,\n");
    EXPECT_EQ(file.reading.skipped, 0);
    EXPECT_EQ(file.reading.acknowledged,
              (std::map<QString, std::pair<QString, QString>>{
                  {"concrete-cold", {"novak", "2026-12-15T06:05:00+01:00"}}}));
}

// A change of the set point or of heating allowed that the status reads show, and that no act of
// the plan or the office made, was made at the site (in the window, or on the controller): it is
// listed among the acts, at the status read that first shows it.
TEST(CuringRecordTest, AChangeNoActMadeIsListedAsTheSites) {
    const CuringRecordFile file = ParseCuringRecord(
        "2026-12-15T06:00:00+01:00,status,4,1,0,100,20,1,-15,2,3\n"
        "2026-12-15T07:00:00+01:00,status,5,1,0,100,20,1,-15,3,3\n"  // the hysteresis only
        "2026-12-15T07:30:00+01:00,plan:applied,,,,100,16,1,-15,3,3\n"
        "2026-12-15T08:00:00+01:00,status,6,1,0,100,16,1,-15,3,3\n"  // the plan's
        "2026-12-15T09:00:00+01:00,status,6,1,0,100,24,1,-15,3,3\n"  // the window's
        "2026-12-15T09:30:00+01:00,poll,6,1,0,,,,,,\n"
        "2026-12-15T10:00:00+01:00,status,6,1,0,100,24,0,-15,3,3\n");  // the keypad's
    EXPECT_EQ(file.reading.acts,
              (std::vector<ActLine>{{"2026-12-15T07:30:00+01:00", "plan:applied", 16, 1},
                                    {"2026-12-15T09:00:00+01:00", QString(SiteChange), 24, 1},
                                    {"2026-12-15T10:00:00+01:00", QString(SiteChange), 24, 0}}));
}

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
    const QDateTime when = QDateTime::fromString("2026-12-15T06:30:00+01:00", Qt::ISODate);
    const ControllerReadings readings{21, 5, 25, 12};
    const qint64 msecs = when.toMSecsSinceEpoch();
    EXPECT_EQ(StatusRecord(when, readings),
              (CuringRecord{"2026-12-15T06:30:00+01:00", msecs, 3600, 21, 5.25, 12,
                            StoredReading::Kind::Status}));
    EXPECT_EQ(PollRecord(when, readings),
              (CuringRecord{"2026-12-15T06:30:00+01:00", msecs, 3600, 21, 5, 12}));
}

TEST(CuringRecordTest, AFolderOrAMissingFileCannotBeRead) {
    for (const char* path : {"/", "/nonexistent/curing.csv"}) {
        SCOPED_TRACE(path);
        QString error;
        EXPECT_FALSE(ReadCuringRecord(
            QString::fromLatin1(path), [](const CuringRecord&) {}, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The reader takes the record's own form without Qt's help: each time must mean what Qt reads
// in it, and a text Qt refuses is no time.
class RecordTimeTest : public testing::TestWithParam<const char*> {};

TEST_P(RecordTimeTest, MeansWhatQtReadsInIt) {
    const QString text = QString::fromLatin1(GetParam());
    const QDateTime qt = QDateTime::fromString(text, Qt::ISODate);
    const CuringRecordFile file = ParseCuringRecord(text.toLatin1() + ",poll,4,1,0,,,,,,\n");
    if (!qt.isValid()) {
        EXPECT_TRUE(file.records.empty());
        return;
    }
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.records[0].msecs, qt.toMSecsSinceEpoch());
    EXPECT_EQ(file.records[0].offsetSeconds, qt.offsetFromUtc());
    EXPECT_EQ(file.records[0].timeText, text);
}

INSTANTIATE_TEST_SUITE_P(Times, RecordTimeTest,
                         testing::Values("2026-12-15T06:30:00+01:00", "2026-07-01T23:59:59+02:00",
                                         "2026-12-15T06:30:00Z", "2026-12-15T06:30:00-05:30",
                                         "1969-12-31T23:59:59+00:00", "2024-02-29T12:00:00+01:00",
                                         "2023-02-29T12:00:00+01:00", "2026-04-31T12:00:00+01:00",
                                         "2026-12-15T06:30:60+01:00", "2026-12-15T25:00:00+01:00",
                                         "2026-12-15T06:30:00.250+01:00",
                                         "2026-13-01T06:30:00+01:00", "2026-12-15T06:30:00+1:00",
                                         "2026-12-15T06:30:00+01:75"));

// Across the autumn change of daylight saving time the clock goes back; the record's offsets
// still place each line, and the quarter of an hour between them counts.
TEST(CuringSummaryTest, AnIntervalAcrossTheChangeOfTheClockCountsItsRealLength) {
    const CuringSummary summary =
        Summarize(ParseCuringRecord("2026-10-25T02:50:00+02:00,poll,10,1,0,,,,,,\n"
                                    "2026-10-25T02:05:00+01:00,poll,10,1,0,,,,,,\n"));
    EXPECT_EQ(summary.gaps, 0);
    EXPECT_DOUBLE_EQ(summary.hours, 0.25);
    EXPECT_DOUBLE_EQ(summary.temperatureTimeFactor, 20 * 0.25);
}

TEST(CuringRecordTest, LineNumbersCountBlankLines) {
    const CuringRecordFile file =
        ParseCuringRecord("2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n\n\ntorn\n");
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 4);
}

TEST(CuringRecordTest, AByteOrderMarkBeforeTheHeaderIsPassedOver) {
    const CuringRecordFile file = ParseCuringRecord(
        "\xEF\xBB\xBFtime,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,"
        "heating_allowed,no_heat_below_c,hysteresis_c,illumination\n"
        "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n");
    EXPECT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.reading.skipped, 0);
}

// However the bytes arrive, the same records and the same skipped lines come out.
class RecordInPiecesTest : public testing::TestWithParam<std::size_t> {};

TEST_P(RecordInPiecesTest, ReadsAsTheWholeText) {
    const QByteArray text = Record + "no end";
    const CuringRecordFile whole = ParseCuringRecord(text);
    std::vector<CuringRecord> records;
    CuringRecordReader reader([&records](const CuringRecord& r) { records.push_back(r); });
    for (qsizetype at = 0; at < text.size(); at += static_cast<qsizetype>(GetParam())) {
        const qsizetype size =
            std::min<qsizetype>(static_cast<qsizetype>(GetParam()), text.size() - at);
        reader.Feed(std::span<const char>(text.constData() + at, static_cast<std::size_t>(size)));
    }
    reader.Finish();
    EXPECT_EQ(records, whole.records);
    ASSERT_EQ(reader.Reading().named.size(), 2u);
    EXPECT_EQ(reader.Reading().named[0].number, 4);
    EXPECT_EQ(reader.Reading().named[1].number, 8);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordInPiecesTest, testing::Values(1, 2, 7, 64, 4096));

TEST(CuringRecordTest, OnlyTheFirstMalformedLinesAreNamedAndAllAreCounted) {
    QByteArray text = "2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n";
    for (int i = 0; i < 25; ++i) text += "x\n";
    const CuringRecordFile file = ParseCuringRecord(text);
    EXPECT_EQ(file.reading.skipped, 25);
    ASSERT_EQ(file.reading.named.size(), RecordReading::NamedSkips);
    EXPECT_EQ(file.reading.named.back().number, 11);
    EXPECT_TRUE(file.reading.look.isEmpty());
}

// A line that never ends is not held in memory whole: it is skipped once it is longer than any
// record, and the lines after it are read.
TEST(CuringRecordTest, ALineLongerThanAnyRecordIsSkipped) {
    const CuringRecordFile file = ParseCuringRecord(
        QByteArray(100000, 'a') + "\n2026-12-15T06:00:00+01:00,poll,4,1,0,,,,,,\n");
    EXPECT_EQ(file.records.size(), 1u);
    ASSERT_EQ(file.skipped.size(), 1u);
    EXPECT_EQ(file.skipped[0].number, 1);
    EXPECT_EQ(file.skipped[0].reason, "longer than any record");
}

struct LookCase {
    const char* what;
    QByteArray text;
    const char* look;

    friend void PrintTo(const LookCase& c, std::ostream* out) { *out << c.what; }
};

class NoRecordTest : public testing::TestWithParam<LookCase> {};

// A file in which no line is a record says what it looks like instead.
TEST_P(NoRecordTest, SaysWhatTheFileLooksLike) {
    const CuringRecordFile file = ParseCuringRecord(GetParam().text);
    EXPECT_TRUE(file.records.empty());
    EXPECT_EQ(file.reading.look, GetParam().look);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoRecordTest,
    testing::Values(
        LookCase{"semicolons and decimal commas",
                 "time;action;concrete_c;ambient_c\n2026-12-15T06:00:00+01:00;status;4;1,5;12;"
                 "70;20;1;-5;3;2\n2026-12-15T06:00:05+01:00;poll;4;1;12;;;;;;\n",
                 "its fields are separated by ';', not ','"},
        LookCase{"tabs", "2026-12-15T06:00:00+01:00\tpoll\t4\t1\t12\n",
                 "its fields are separated by tabs, not ','"},
        LookCase{"gzip", QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "abc\ndef",
                 "it is compressed with gzip: unpack it first"},
        LookCase{"binary", QByteArray("\x01\x02\x00\x05\n\x07\x00\x00\n", 9),
                 "it holds binary data, not lines of text"},
        LookCase{"some other text", "dear diary\nit was cold\n", "none of its lines is a record"},
        LookCase{"only a header",
                 "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,"
                 "heating_allowed,no_heat_below_c,hysteresis_c,illumination\n",
                 ""}));

}  // namespace

namespace {

// Alarm lines stand between the records without breaking an interval or counting as one.
TEST(CuringRecordTest, AlarmLinesAreNeitherRecordsNorMalformed) {
    QByteArray withAlarms = Record;
    withAlarms.insert(withAlarms.indexOf("2026-12-15T06:10:00"),
                      "2026-12-15T06:05:00+01:00,alarm-raised:concrete-cold,2,-1.5,12,,,,,,\n"
                      "2026-12-15T06:06:00+01:00,alarm-raised:controller-silent,,,,,,,,,\n");
    withAlarms.append(
        "2026-12-15T07:16:00+01:00,alarm-cleared:concrete-cold,14,2,0,,,,,,\n"
        "2026-12-15T07:17:00+01:00,alarm-raised:,14,2,0,,,,,,\n"
        "2026-12-15T07:18:00+01:00,alarm-raised:Cold/1,14,2,0,,,,,,\n"
        "2026-12-15T07:19:00+01:00,alarm-cleared:concrete-cold,14,,0,,,,,,\n");
    const CuringRecordFile plain = ParseCuringRecord(Record);
    const CuringRecordFile file = ParseCuringRecord(withAlarms);

    EXPECT_EQ(file.records, plain.records);
    QStringList expected = SummaryLines(Summarize(plain));
    expected.replaceInStrings("skipped_lines: 1", "skipped_lines: 4");
    expected.replaceInStrings("alarms: 0", "alarms: 2");
    EXPECT_EQ(SummaryLines(Summarize(file)), expected);
    EXPECT_EQ(file.reading.records, plain.reading.records);
    EXPECT_EQ(file.reading.alarms, 3);
    ASSERT_EQ(file.alarms.size(), 3u);
    EXPECT_EQ(file.alarms[0].id, "concrete-cold");
    EXPECT_TRUE(file.alarms[0].raised);
    ASSERT_TRUE(file.alarms[0].moment);
    EXPECT_EQ(file.alarms[0].moment->concrete, 2);
    EXPECT_EQ(file.alarms[0].moment->ambient, -1.5);
    EXPECT_EQ(file.alarms[0].moment->timeText, "2026-12-15T06:05:00+01:00");
    EXPECT_EQ(file.alarms[1].id, "controller-silent");
    EXPECT_FALSE(file.alarms[1].moment);
    EXPECT_EQ(file.alarms[2].id, "concrete-cold");
    EXPECT_FALSE(file.alarms[2].raised);
    EXPECT_EQ(file.alarms[2].msecs,
              QDateTime::fromString("2026-12-15T07:16:00+01:00", Qt::ISODate).toMSecsSinceEpoch());

    // An alarm without an id, with one that is no id, or with part of its readings is malformed.
    ASSERT_EQ(file.skipped.size(), 4u);
    EXPECT_EQ(file.skipped[1].reason, "no alarm: \"alarm-raised:\"");
    EXPECT_EQ(file.skipped[2].reason, "no alarm: \"alarm-raised:Cold/1\"");
    EXPECT_EQ(file.skipped[3].reason, "a temperature or the current is no number");
}

}  // namespace
