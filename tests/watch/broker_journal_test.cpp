// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/broker_journal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(BrokerJournalTest, RemembersHowFarTheBrokerHasAcknowledged) {
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    {
        // The second argument is the record's length, where a new journal starts. The record
        // itself is never created here: the journal needs only its path. The block ends before the
        // next Open, so the 620 found there was kept on disk.
        auto opened = BrokerJournal::Open(record, 500);
        ASSERT_TRUE(std::holds_alternative<BrokerJournal>(opened));
        BrokerJournal& journal = std::get<BrokerJournal>(opened);
        EXPECT_EQ(journal.Acknowledged(), 500);  // a record kept before the broker: not sent
        journal.Acknowledge(620);
        journal.Acknowledge(600);  // an older point changes nothing
    }
    // The record has grown to 900, past the 620 acknowledged, so the kept point still holds and
    // the rest is yet to be sent.
    auto again = BrokerJournal::Open(record, 900);
    EXPECT_EQ(std::get<BrokerJournal>(again).Acknowledged(), 620);
    // A new, shorter record under the old name starts at its end.
    auto replaced = BrokerJournal::Open(record, 100);
    EXPECT_EQ(std::get<BrokerJournal>(replaced).Acknowledged(), 100);

    // The folder "none" does not exist, so the journal's file beside the record cannot be made.
    // The error names that file, not the record.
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
    const QByteArray status = "2026-12-15T18:00:00+01:00,status,4,3.5,0,50,20,1,-5,2,3\n";
    const QByteArray poll = "2026-12-15T18:00:05+01:00,poll,4,3,0,,,,,,\n";
    const QByteArray alarm = "2026-12-15T18:00:05+01:00,alarm-raised:concrete-cold,4,3,0,,,,,,\n";
    const QByteArray torn = "2026-12-15T18:00:1\n";
    QFile file(record);
    // Opened without QIODevice::Text, so each line end stays one byte and the sizes added up below
    // are the offsets in the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + status + poll + alarm + torn);
    file.close();

    QString error;
    const auto messages = RecordMessages(record, 0, file.size(), &error);
    ASSERT_TRUE(messages) << error.toStdString();
    // Four lines follow the header, but the torn one gives no message and does not fail the read.
    ASSERT_EQ(messages->size(), 3u);
    const RecordMessage& first = (*messages)[0];
    EXPECT_EQ(first.kind, RecordMessage::Kind::Reading);
    EXPECT_EQ(first.payload.value("kind").toString(), "status");
    EXPECT_EQ(first.payload.value("ambient_c").toDouble(), 3.5);
    EXPECT_EQ(first.payload.value("no_heat_below_c").toDouble(), -5);
    // The offset just past the message's own line, counted from the start of the file, so that it
    // can serve as the point to go on from.
    EXPECT_EQ(first.through, header.size() + status.size());
    // An empty field is left out of the payload, not sent as zero.
    EXPECT_FALSE((*messages)[1].payload.contains("power_pct"));
    const RecordMessage& event = (*messages)[2];
    EXPECT_EQ(event.kind, RecordMessage::Kind::Event);
    EXPECT_EQ(event.payload.value("id").toString(), "concrete-cold");
    // The action "alarm-raised:concrete-cold" is split into the event and the alarm's id.
    EXPECT_EQ(event.payload.value("event").toString(), "raised");
    EXPECT_EQ(event.through, header.size() + status.size() + poll.size() + alarm.size());

    // From the middle: only what follows.
    const auto rest = RecordMessages(record, header.size() + status.size(), file.size(), &error);
    ASSERT_TRUE(rest);
    // The poll and the alarm: starting at the first message's end neither repeats the status line
    // nor loses the one after it.
    EXPECT_EQ(rest->size(), 2u);
}

}  // namespace
