// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_journal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimeZone>

#include "broker/broker_payloads.h"
#include "curing/readings_log.h"

namespace {

// The lines of the record at `path` between `from` and `to`, as a program's start gathers them.
std::vector<RecordMessage> Backlog(const QString& path, qint64 from, qint64 to) {
    // The bounds are byte offsets in the file, not line numbers or times: the tests below pass
    // sums of line lengths, and a line that ends exactly at `to` still counts.
    RecordBacklog backlog(from, to);
    // Both callbacks capture `reader` inside its own initializer. That holds because they run only
    // once ReadCuringRecord feeds it lines, when it is fully built. LineEnd then tells the backlog
    // where the line just read stops.
    CuringRecordReader reader(
        [&](const CuringRecord& record) { backlog.Take(record, reader.LineEnd()); },
        [&](const AlarmLine& alarm) { backlog.TakeAlarm(alarm, reader.LineEnd()); });
    QString error;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(ReadCuringRecord(path, reader, &error)) << error.toStdString();
    return backlog.Messages();
}

// A payload that does not parse gives an empty object, so the caller's comparison fails instead of
// crashing.
QJsonObject Json(const RecordMessage& message) {
    return QJsonDocument::fromJson(message.payload).object();
}

TEST(BrokerJournalTest, RemembersHowFarTheBrokerHasAcknowledged) {
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    {
        // The inner scope destroys this journal before the record is opened again, so the 620
        // found below can only have come from the disk.
        auto opened = BrokerJournal::Open(record, 500);
        ASSERT_TRUE(std::holds_alternative<BrokerJournal>(opened));
        BrokerJournal& journal = std::get<BrokerJournal>(opened);
        EXPECT_EQ(journal.Acknowledged(), 500);  // a record kept before the broker: not sent
        journal.Acknowledge(620);
        journal.Acknowledge(600);  // an older point changes nothing
    }
    // The second argument is where the record ends now. The stored 620 lies within 900 and
    // therefore wins over it.
    auto again = BrokerJournal::Open(record, 900);
    EXPECT_EQ(std::get<BrokerJournal>(again).Acknowledged(), 620);
    // A new, shorter record under the old name starts at its end.
    auto replaced = BrokerJournal::Open(record, 100);
    // 620 lies beyond the 100 bytes the record now has, so it cannot belong to this record and the
    // end is taken instead.
    EXPECT_EQ(std::get<BrokerJournal>(replaced).Acknowledged(), 100);

    auto unwritable = BrokerJournal::Open(folder.filePath("none/strop.csv"), 0);
    ASSERT_TRUE(std::holds_alternative<QString>(unwritable));
    EXPECT_EQ(std::get<QString>(unwritable),
              folder.filePath("none/strop.csv") + ".published: No such file or directory");
}

TEST(BrokerJournalTest, TheRecordsLinesBecomeTheirPayloadsAgain) {
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    const QByteArray header =
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n";
    // All eleven columns are filled here, and the limit for heating stands in the file with its
    // sign, as -5.
    const QByteArray status = "2026-12-15T18:00:00+01:00,status,4,3.5,0,50,20,1,-5,2,3\n";
    const QByteArray poll = "2026-12-15T18:00:05+01:00,poll,4,3,0,,,,,,\n";
    // The action column of an alarm carries both the event and the alarm's id, split at the colon;
    // the payload gives them as separate keys.
    const QByteArray alarm = "2026-12-15T18:00:05+01:00,alarm-raised:concrete-cold,4,3,0,,,,,,\n";
    // Cut off inside its time, as by a stop in mid-write. It must yield no message and no read
    // error, hence three messages from four lines.
    const QByteArray torn = "2026-12-15T18:00:1\n";
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + status + poll + alarm + torn);
    // Closing flushes the buffered bytes; until then a second reader of the path could miss some
    // of them.
    file.close();

    const std::vector<RecordMessage> messages = Backlog(record, 0, file.size());
    // Fatal, because the elements are indexed below.
    ASSERT_EQ(messages.size(), 3u);
    const RecordMessage& first = messages[0];
    EXPECT_EQ(first.kind, RecordMessage::Kind::Reading);
    EXPECT_EQ(Json(first).value("kind").toString(), "status");
    EXPECT_EQ(Json(first).value("ambient_c").toDouble(), 3.5);
    EXPECT_EQ(Json(first).value("no_heat_below_c").toDouble(), -5);
    EXPECT_EQ(Json(first).value("power_pct").toDouble(), 50);
    // `through` is the offset just after the message's own line, the point to acknowledge once it
    // is delivered.
    EXPECT_EQ(first.through, header.size() + status.size());
    // An empty column leaves its key out; a zero would read as a real setting.
    EXPECT_FALSE(Json(messages[1]).contains("power_pct"));
    const RecordMessage& event = messages[2];
    EXPECT_EQ(event.kind, RecordMessage::Kind::Event);
    EXPECT_EQ(Json(event).value("id").toString(), "concrete-cold");
    EXPECT_EQ(Json(event).value("event").toString(), "raised");
    EXPECT_EQ(event.through, header.size() + status.size() + poll.size() + alarm.size());

    // From the middle: only what follows; up to the end the program found: nothing after it.
    EXPECT_EQ(Backlog(record, header.size() + status.size(), file.size()).size(), 2u);
    EXPECT_EQ(Backlog(record, header.size(), header.size() + status.size() + poll.size()).size(),
              2u);
}

// What a restart publishes from the record is what the program published when it stored it:
// the same bytes, read back from the lines the log wrote.
TEST(BrokerJournalTest, AReplayedMessageIsTheOneSentLive) {
    QTemporaryDir folder;
    const QString path = folder.filePath("strop.csv");
    // A fixed offset of 3600 s keeps the written times the same whatever zone the machine is in.
    const QDateTime at(QDate(2026, 12, 15), QTime(18, 0), QTimeZone(3600));
    const StoredReading status{
        at, StoredReading::Kind::Status, {4, 3, 25, 12}, ControllerSettings{50, 20, 1, 5, 2, 3}};
    const StoredReading poll{at.addSecs(5), StoredReading::Kind::Poll, {5, -2, 0, 11}, {}};
    const AlarmChange change{AlarmId::ConcreteCold, true, at.addSecs(5), RecordOf(poll)};
    {
        QString error;
        auto log = ReadingsLog::Open(path, &error);
        ASSERT_TRUE(log) << error.toStdString();
        // Only the status has settings to dereference; the poll's are empty.
        ASSERT_TRUE(log->LogStatus(status.time, status.readings, *status.settings));
        ASSERT_TRUE(log->LogPoll(poll.time, poll.readings));
        ASSERT_TRUE(log->LogAlarm(change.time, AlarmName(change.id), true, change.moment));
    }
    const std::vector<RecordMessage> replayed = Backlog(path, 0, QFile(path).size());
    ASSERT_EQ(replayed.size(), 3u);
    // Compared as bytes, not as parsed JSON, so a change in key order or number format fails here
    // too.
    EXPECT_EQ(replayed[0].payload, Compact(ReadingPayload(status)));
    EXPECT_EQ(replayed[1].payload, Compact(ReadingPayload(poll)));
    EXPECT_EQ(replayed[2].payload, Compact(EventPayload(change)));
}

}  // namespace
