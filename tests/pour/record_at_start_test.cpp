// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/record_at_start.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "alarm_steps.h"
#include "broker/broker_journal.h"
#include "broker/broker_publisher.h"
#include "curing/readings_log.h"

namespace {

using namespace alarm_steps;

// A program started again on its record goes on from the alarms the record left raised.
TEST(RecordAtStartTest, ARestartKeepsWhatTheRecordLeftRaised) {
    QTemporaryDir folder;
    const QString path = folder.filePath("curing.csv");
    {
        QString error;
        auto log = ReadingsLog::Open(path, &error);
        ASSERT_TRUE(log);
        AlarmWatch before(PourLimits{});
        // The concrete is cold from minute 5, and the alarm dates from minute 10. The reading at
        // minute 15 finds it already raised and adds no other.
        for (const Step& step : {Poll(0, 20), Poll(5, 4), Poll(10, 4), Poll(15, 4)}) {
            const StoredReading reading{.time = Start.addSecs(step.minute * 60),
                                        .readings = {step.concrete, 3, 0, 8}};
            // The reading goes into the log before the alarms it raised, the same order that a
            // session keeps.
            log->LogPoll(reading.time, reading.readings);
            for (const AlarmChange& change : before.Take(reading))
                log->LogAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        }
        // The third failed poll in a row, at minute 18, raises the silence.
        for (int minute : {16, 17, 18})
            for (const AlarmChange& change : before.PollFailed(Start.addSecs(minute * 60)))
                log->LogAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        // If both alarms were not raised here, the checks after the restart would show nothing
        // about restoring them.
        ASSERT_EQ(before.Raised().size(), 2u);
    }
    // A new watch that has seen no reading, so whatever it holds after the call comes from the
    // record.
    AlarmWatch after(PourLimits{});
    ASSERT_TRUE(std::holds_alternative<RecordReading>(
        ReadRecordAtStart(path, std::nullopt, {.alarms = &after})));
    ASSERT_EQ(after.Raised().size(), 2u);
    // The restored alarms keep the times at which they were first raised, not the time of the
    // restart.
    EXPECT_EQ(after.Raised().at(AlarmId::ConcreteCold), Start.addSecs(10 * 60));
    EXPECT_EQ(after.Raised().at(AlarmId::ControllerSilent), Start.addSecs(18 * 60));
    // Still cold: no second line; the silence ends with the first reading. The reading of an
    // hour before the restart judges the cooling.
    EXPECT_EQ(Play(after, {Poll(19, 4), Poll(20, 3), Poll(60, 3), Poll(61, 6), Poll(62, 6)}),
              "-controller-silent@19 +cooling-fast@60 -concrete-cold@62");
}

// The result's type tells the cases apart: a missing file is an ordinary first start and gives a
// RecordReading, while a path that cannot be read as a record gives the reason as text.
TEST(RecordAtStartTest, ARecordThatCannotBeReadSaysWhyAndAMissingOneRestoresNothing) {
    QTemporaryDir folder;
    AlarmWatch watch(PourLimits{});
    EXPECT_TRUE(std::holds_alternative<RecordReading>(
        ReadRecordAtStart(folder.filePath("new.csv"), std::nullopt, {.alarms = &watch})));
    // The folder itself is passed as the record, a path that exists but holds no lines to read.
    // The same watch serves both calls, so the last check covers both.
    const auto folderRead = ReadRecordAtStart(folder.path(), std::nullopt, {.alarms = &watch});
    ASSERT_TRUE(std::holds_alternative<QString>(folderRead));
    EXPECT_EQ(std::get<QString>(folderRead), "it is a folder");
    EXPECT_TRUE(watch.Raised().empty());
}

// One reading of the record at start serves the alarms, the broker's backlog and the chart's
// history, each with its own part.
TEST(RecordAtStartTest, OneReadingHandsEachReceiverItsPart) {
    QTemporaryDir folder;
    const QString path = folder.filePath("strop.csv");
    // The text is kept in three pieces because the acknowledged point is a position in bytes: the
    // sizes of the header and of the first two lines add up to it.
    const QByteArray header =
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n";
    const QByteArray acknowledged =
        "2026-12-15T18:00:00+01:00,poll,4,3,0,,,,,,\n2026-12-15T18:00:05+01:00,poll,4,3,0,,,,,,\n";
    // The alarm's line follows its reading and bears the same time, so time alone could not tell
    // the two apart.
    const QByteArray unpublished =
        "2026-12-15T18:00:10+01:00,poll,4,3,0,,,,,,\n"
        "2026-12-15T18:00:10+01:00,alarm-raised:concrete-cold,4,3,0,,,,,,\n"
        "2026-12-15T18:00:15+01:00,poll,3,3,0,,,,,,\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + acknowledged + unpublished);
    // The file must be closed before the journal and the record are opened, or part of the text
    // could still be in the buffer.
    file.close();
    // The broker has acknowledged the first two readings.
    ASSERT_TRUE(std::holds_alternative<BrokerJournal>(
        BrokerJournal::Open(path, header.size() + acknowledged.size())));

    // No broker needs to answer: the test only counts what waits to be sent.
    BrokerConnection connection;
    connection.host = "127.0.0.1";
    connection.port = 1;
    connection.clientId = "ovladani-monitor-strop";
    connection.topicPrefix = "ovladani";
    connection.pourName = "strop";
    BrokerPublisher publisher(connection);
    AlarmWatch alarms(PourLimits{});
    std::vector<double> drawn;
    const auto reading = ReadRecordAtStart(path, file.size(),
                                           {.alarms = &alarms,
                                            .publisher = &publisher,
                                            .history = [&drawn](const CuringRecord& record) {
                                                drawn.push_back(record.concrete);
                                            }});
    ASSERT_TRUE(std::holds_alternative<RecordReading>(reading));
    // Five lines follow the header, but the alarm's line is no reading, so four are counted.
    EXPECT_EQ(std::get<RecordReading>(reading).records, 4);
    // The history gets the acknowledged readings too. The alarm's line also carries a concrete
    // temperature, yet it adds no fifth value.
    EXPECT_EQ(drawn, (std::vector<double>{4, 4, 4, 3}));
    EXPECT_EQ(alarms.Raised().count(AlarmId::ConcreteCold), 1u);
    // Two readings and the alarm's event after the acknowledged point, nothing before it.
    EXPECT_EQ(publisher.Waiting(), 3u);
}

}  // namespace
