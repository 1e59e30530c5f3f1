// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/pour_session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "made_record.h"

namespace {

// Feeds made-up readings to a PourSession and checks its callbacks and the record it leaves on
// disk. Each session is built, reads its record if it has one, is started, and only then takes
// readings. The record in the fixture's temporary folder is the state that sessions share: a later
// session on the same path picks up the alarms and strength an earlier one left there. The times
// are counted from this moment, which carries a fixed offset of one hour.
const QDateTime Start(QDate(2026, 12, 15), QTime(18, 0), Qt::OffsetFromUTC, 3600);

// Keeps the reasons of failed writes, so that a test can require that there were none;
// replacements are ignored.
class SilentTrouble final : public RecordTrouble {
  public:
    void Replaced(const QString&) override {}
    void CannotWrite(const QString&, const QString& reason) override { said.push_back(reason); }
    std::vector<QString> said;
};

// Only the concrete's temperature differs between polls; the other values stay the same, so a
// change in the alarms comes from the concrete or from the time.
StoredReading Poll(int minute, int concrete) {
    return {.time = Start.addSecs(minute * 60), .readings = {concrete, 3, 0, 8}};
}

class PourSessionTest : public testing::Test {
  protected:
    // No limit is set here, so the concrete-cold alarm that the tests expect rests on what a Pour
    // holds by default.
    Pour ColdPour() const {
        Pour pour;
        pour.name = QStringLiteral("strop");
        pour.strength = StrengthSettings{.points = {{250, 5.1}, {500, 9.8}}};
        return pour;
    }
    // A failed opening is noted with EXPECT, since ASSERT cannot be used in a function that
    // returns a value; the test then goes on with an empty record.
    std::optional<ReadingsLog> OpenRecord() {
        QString error;
        auto log = ReadingsLog::Open(path, &error);
        EXPECT_TRUE(log) << error.toStdString();
        return log;
    }
    // Reads the file through a handle of its own, so it sees only what the log has already written
    // out, not lines still held in a buffer.
    QByteArray RecordText() const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    QTemporaryDir folder;
    // Must stay declared after the folder, since members are initialised in the order of their
    // declaration.
    QString path = folder.filePath(QStringLiteral("strop.csv"));
    SilentTrouble trouble;
};

// Each program hands its readings to one session: the record has the reading before the alarm
// it raised, and a program's own sinks hear of the alarm only once the record holds it; the
// strength follows every reading.
TEST_F(PourSessionTest, TheRecordHoldsTheReadingAndItsAlarmBeforeTheSinksHear) {
    // These lists stand before the session because its callbacks hold references to them; locals
    // are destroyed in reverse order, so the session goes first.
    std::vector<std::string> heard;
    std::vector<double> strengths;
    std::vector<std::size_t> raisedCounts;
    PourSession session(
        {.pour = ColdPour(), .record = OpenRecord()},
        {.say = [&heard](const QString& line) { heard.push_back(line.toStdString()); },
         .recordTrouble = trouble,
         .alarm =
             [&](const AlarmChange& change) {
                 // Alarms share one list with the said lines, so comparing the whole list also
                 // shows that nothing was said.
                 heard.push_back("alarm " + AlarmName(change.id).toStdString());
                 // Checked inside the callback, since a look at the record afterwards would not
                 // show which came first.
                 EXPECT_TRUE(RecordText().contains(",alarm-raised:concrete-cold,"))
                     << RecordText().toStdString();
             },
         .raised = [&](const auto& raised) { raisedCounts.push_back(raised.size()); },
         .strength =
             [&](const CuringSummary& summary) {
                 // A summary without a strength leaves -1, which keeps the count of calls whole
                 // and differs from a maturity of 0.
                 strengths.push_back(summary.strength ? summary.strength->maturity : -1);
             }});
    ASSERT_TRUE(session.ReadRecord());
    session.Start();
    for (const StoredReading& reading : {Poll(0, 20), Poll(5, 4), Poll(10, 4)})
        session.TakeReading(reading);

    EXPECT_EQ(heard, std::vector<std::string>{"alarm concrete-cold"});
    // Two calls for three readings: the empty set, then the set with one alarm. A set that has not
    // changed is not handed over again.
    EXPECT_EQ(raisedCounts, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(strengths.size(), 4u);  // at the start and after each reading
    EXPECT_LT(strengths[1], strengths[3]);
    const CuringRecordFile read = ParseCuringRecord(RecordText());
    ASSERT_EQ(read.records.size(), 3u);
    ASSERT_EQ(read.alarms.size(), 1u);
    // The alarm belongs to the second cold reading, at minute 10; the first one, at minute 5,
    // raises nothing.
    EXPECT_EQ(read.alarms[0].msecs, read.records[2].msecs);
    EXPECT_TRUE(trouble.said.empty());
}

// Without a pour file's limits nothing is judged, and a program restarted on its record goes on
// from what that record left: its alarms and the strength it reached.
TEST_F(PourSessionTest, ARestartGoesOnFromTheRecordAndNoLimitsJudgeNothing) {
    {
        // The end of the block destroys this session and its log before the next one opens the
        // same path.
        PourSession first({.pour = ColdPour(), .record = OpenRecord()},
                          {.say = [](const QString&) {}, .recordTrouble = trouble});
        first.ReadRecord();
        first.Start();
        for (const StoredReading& reading : {Poll(0, 20), Poll(5, 4), Poll(10, 4)})
            first.TakeReading(reading);
    }
    double reached = 0;
    PourSession again({.pour = ColdPour(), .record = OpenRecord()},
                      {.say = [](const QString&) {},
                       .recordTrouble = trouble,
                       .strength =
                           [&reached](const CuringSummary& summary) {
                               reached = summary.strength ? summary.strength->maturity : 0;
                           }});
    ASSERT_TRUE(again.ReadRecord());
    again.Start();
    // This session has taken no reading, so the alarm and the strength can only come from the
    // record.
    EXPECT_EQ(again.Alarms().Raised().count(AlarmId::ConcreteCold), 1u);
    EXPECT_GT(reached, 0);

    PourSession unjudged({.pour = ColdPour(), .judgesAlarms = false},
                         {.say = [](const QString&) {}, .recordTrouble = trouble});
    unjudged.Start();
    // Three cold readings, one more than raised the alarm above.
    for (const StoredReading& reading : {Poll(0, 4), Poll(5, 4), Poll(10, 4)})
        unjudged.TakeReading(reading);
    EXPECT_TRUE(unjudged.Alarms().Raised().empty());
}

// A plan that finds the minimum out of reach within the supply's limit raises the pour's alarm, so
// that the people on call hear of it, and clears it once the supply suffices.
TEST_F(PourSessionTest, APlanShortOfTheSupplyRaisesItsAlarm) {
    MadeRecord made(path, Start,
                    {.air =
                         [](double) {
                             return -14.0;
                         }},
                    8);
    made.Run(2, {20, true});
    QFile file(folder.filePath(QStringLiteral("strop.toml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The dates go in with their offset, and the plan asks for 20 MPa a day after placing. The
    // last point gives 20.4 MPa, so the target lies within the curve and it is the 0.4 kW that
    // falls short.
    file.write(QStringLiteral(
                   "[pour]\nname = \"strop\"\nplaced = %1\n[strength]\npoints = [[250, 5.1], "
                   "[500, 9.8], [1000, 14.5], [2000, 20.4]]\n[plan]\nstrength_mpa = 20\nby = %2\n"
                   "mode = \"propose\"\nmax_power_kw = 0.4\n[element]\nthickness_m = 0.2\n"
                   "area_m2 = 10\nformwork = \"plywood\"\ncover = \"blanket\"\n[heater]\n"
                   "current_a = 16\n")
                   .arg(Start.toString(Qt::ISODate), Start.addDays(1).toString(Qt::ISODate))
                   .toUtf8());
    // Closing writes out the buffered text before the pour file is read.
    file.close();
    Pour pour = std::get<Pour>(ReadPourFile(file.fileName()));
    std::vector<std::string> heard;
    // Each call runs a new session on the same record and empties the list first, so a comparison
    // sees that run alone. No reading is taken: the alarm comes from reading the record and
    // starting.
    const auto watch = [&](const Pour& watched) {
        heard.clear();
        PourSession session({.pour = watched,
                             .record = OpenRecord(),
                             .now =
                                 [&made] {
                                     return made.Now();
                                 }},
                            {.say = [](const QString&) {},
                             .recordTrouble = trouble,
                             .alarm =
                                 [&heard](const AlarmChange& change) {
                                     heard.push_back((change.raised ? "raised " : "cleared ") +
                                                     AlarmName(change.id).toStdString());
                                 }});
        session.ReadRecord();
        session.Start();
    };
    watch(pour);
    EXPECT_EQ(heard, std::vector<std::string>{"raised supply-short"});
    EXPECT_TRUE(RecordText().contains(",alarm-raised:supply-short,")) << RecordText().toStdString();

    // Only the supply changes. The new session can clear the alarm because the record still holds
    // it as raised.
    pour.plan->maxPowerKw = 10;
    watch(pour);
    EXPECT_EQ(heard, std::vector<std::string>{"cleared supply-short"});
}

}  // namespace
