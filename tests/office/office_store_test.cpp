// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_store.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>
#include <numeric>
#include "curing/curing_record.h"

namespace {

// Runs OfficeStore on a real SQLite file in a temporary folder. Readings, events and retained
// topics go in through Take, wait as a batch until they are written, and come out as JSON through
// Readings, Events, Pours, Finished and Record. Where a restart matters, the first store lives in
// an inner block, so it is closed before the same file is opened again. Times are whole minutes
// after the moment below, midnight at +01:00, so an expected time is simple arithmetic.
const qint64 Start =
    QDateTime::fromString("2026-12-16T00:00:00+01:00", Qt::ISODate).toMSecsSinceEpoch();

// Builds a poll reading the given number of minutes after Start. The time in the payload and the
// milliseconds beside it come from one QDateTime and so agree: minute 3 is 00:03:00+01:00 and
// Start + 180,000.
PourMessage Reading(const char* pour, int minute, double concrete) {
    const QDateTime at =
        QDateTime::fromMSecsSinceEpoch(Start + 60'000LL * minute, Qt::OffsetFromUTC, 3600);
    return {QString::fromLatin1(pour), PourTopic::Reading,
            QJsonObject{{"time", at.toString(Qt::ISODate)},
                        {"kind", "poll"},
                        {"concrete_c", concrete},
                        {"ambient_c", -2},
                        {"current_a", 0}},
            at.toMSecsSinceEpoch()};
}

// Returns null after recording a failure, since the ASSERT macros can't be used in a function that
// returns a value. Callers must assert the pointer before they use it.
std::unique_ptr<OfficeStore> Open(const QString& path) {
    auto opened = OfficeStore::Open(path, 60);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<OfficeStore>>(opened));
    return std::holds_alternative<std::unique_ptr<OfficeStore>>(opened)
               ? std::move(std::get<std::unique_ptr<OfficeStore>>(opened))
               : nullptr;
}

// The concrete line over the first day from Start, as [milliseconds, value] pairs. The optional is
// dereferenced unchecked, so the pour must be one the store knows.
QJsonArray Concrete(const OfficeStore& store, const char* pour, int points) {
    return store.Readings(QString::fromLatin1(pour), Start, Start + 24 * 3'600'000LL, points)
        ->value("series")
        .toObject()
        .value("concrete_c")
        .toArray();
}

// QoS 1 may deliver a reading twice: stored once. What was flushed is there after the store is
// opened again, with each pour's latest retained topics.
TEST(OfficeStoreTest, StoresARepeatOnceAndKeepsWhatWasFlushedAcrossARestart) {
    QTemporaryDir folder;
    const QString path = folder.filePath("office.db");
    {
        auto store = Open(path);
        ASSERT_TRUE(store);
        for (int minute = 0; minute < 10; ++minute)
            store->Take(Reading("strop", minute, 10 + minute), Start);
        // The same pour, minute, kind and value as the loop's fourth reading.
        store->Take(Reading("strop", 3, 13), Start);
        // An event delivered twice is one event.
        for (int copy = 0; copy < 2; ++copy)
            store->Take({"strop", PourTopic::Event,
                         QJsonObject{{"time", "2026-12-16T00:05:00+01:00"},
                                     {"id", "concrete-cold"},
                                     {"event", "raised"}},
                         Start + 300'000},
                        Start + 5);
        store->Take(
            {"strop", PourTopic::Alarm,
             QJsonObject{{"concrete-cold", QJsonObject{{"since", "2026-12-16T00:05:00+01:00"}}}},
             Start},
            Start + 5);
        // Ten readings, the repeated one, the event twice and the alarm: 10 + 1 + 2 + 1. Repeats
        // count while they wait and fall away only when written.
        EXPECT_EQ(store->Waiting(), 14u);  // a batch, written at once
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->Waiting(), 0u);
        // A hundred points are asked for and ten come back, so nothing was thinned and the repeat
        // is gone.
        EXPECT_EQ(Concrete(*store, "strop", 100).size(), 10);
    }
    auto again = Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(Concrete(*again, "strop", 100).size(), 10);
    const QJsonArray pours = again->Pours(Start + 600'000);
    ASSERT_EQ(pours.size(), 1);
    EXPECT_TRUE(pours[0].toObject().value("alarm").toObject().contains("concrete-cold"));
    // A pour never heard of gives no value at all, which callers can tell from a known pour with
    // nothing in the window.
    EXPECT_FALSE(again->Readings("jiny", Start, Start + 1, 10).has_value());
    EXPECT_EQ(again->Readings("strop", Start, Start + 24 * 3'600'000LL, 100)
                  ->value("events")
                  .toArray()
                  .size(),
              1);
}

// A store an older service made, before the line current was a reading of the record, gains its
// column: the rows it had keep theirs, and new readings carry the current.
TEST(OfficeStoreTest, GivesAnOlderStoreTheColumnOfANewReading) {
    QTemporaryDir folder;
    const QString path = folder.filePath("office.db");
    {
        // Has a connection name of its own, so it stays apart from the others. The block ends
        // before removeDatabase because Qt wants no QSqlDatabase or QSqlQuery of a connection left
        // when it is removed.
        QSqlDatabase older = QSqlDatabase::addDatabase("QSQLITE", "older");
        older.setDatabaseName(path);
        ASSERT_TRUE(older.open());
        QSqlQuery query(older);
        ASSERT_TRUE(query.exec(
            "CREATE TABLE readings (pour TEXT NOT NULL, msecs INTEGER NOT NULL, kind TEXT NOT "
            "NULL, offset_s INTEGER NOT NULL, concrete_c REAL, ambient_c REAL, payload TEXT NOT "
            "NULL, PRIMARY KEY (pour, msecs, kind)) WITHOUT ROWID"));
        // Names no columns, so the values must follow the order of the table above: 3600 is
        // offset_s, 11 concrete_c and -2 ambient_c.
        ASSERT_TRUE(query.exec(QString("INSERT INTO readings VALUES ('strop', %1, 'poll', 3600, "
                                       "11, -2, '{}')")
                                   .arg(Start)));
        older.close();
    }
    QSqlDatabase::removeDatabase("older");
    auto store = Open(path);
    ASSERT_TRUE(store);
    PourMessage reading = Reading("strop", 1, 12);
    // Replaces the 0 that Reading puts in, so a current really stored can be told from a zero.
    reading.payload.insert("current_a", 7);
    store->Take(reading, Start);
    ASSERT_TRUE(store->Flush());
    const QJsonObject series =
        store->Readings("strop", Start, Start + 3'600'000, 100)->value("series").toObject();
    // The old row, at Start with 11, is read from its columns beside the new one; its payload is
    // an empty object and could not supply the value.
    EXPECT_EQ(series.value("concrete_c").toArray(),
              (QJsonArray{QJsonArray{Start, 11}, QJsonArray{Start + 60'000, 12}}));
    // Only the last point is checked: what the line has for a row older than the column is left
    // open.
    EXPECT_EQ(series.value("current_a").toArray().last(), (QJsonArray{Start + 60'000, 7}));
}

// A pour all of whose retained topics ended (as --forget ends them) leaves the page and is listed
// as finished, its readings and alarms kept as a record the reader takes; after a restart too. A
// retained message of it later opens it again.
TEST(OfficeStoreTest, APourAllOfWhoseTopicsEndedIsFinishedWithItsRecord) {
    QTemporaryDir folder;
    const QString path = folder.filePath("office.db");
    {
        auto store = Open(path);
        ASSERT_TRUE(store);
        // A status reading carries the controller's settings beside the measured values. The
        // ambient of -2.5 shows that a fraction comes through into the record.
        PourMessage status = Reading("strop", 0, 9);
        status.payload.insert("kind", "status");
        status.payload.insert("ambient_c", -2.5);
        for (const char* key : {"power_pct", "setpoint_c", "heating_allowed", "no_heat_below_c",
                                "hysteresis_c", "illumination"})
            status.payload.insert(key, 1);
        store->Take(status, Start);
        for (int minute = 1; minute < 4; ++minute)
            store->Take(Reading("strop", minute, 9 + minute), Start);
        store->Take({"strop", PourTopic::Event,
                     QJsonObject{{"time", "2026-12-16T00:02:00+01:00"},
                                 {"id", "concrete-cold"},
                                 {"event", "raised"}},
                     Start + 120'000},
                    Start);
        // Two retained topics, the description and the availability, so that the pour has a first
        // and a last one to end. No Flush is called in this block, and all of it must still be
        // there after the restart.
        store->Take({"strop", PourTopic::Pour, QJsonObject{{"site", "Dlouhá"}}, Start}, Start);
        store->Take(
            {"strop", PourTopic::Availability, QJsonObject{{"availability", "offline"}}, Start},
            Start);
        // A second pour with a reading and no retained topic. It stays on the page throughout:
        // having none is not the same as having had them all ended.
        store->Take(Reading("jiny", 0, 20), Start);
        // Clear returns true only when it ends the pour's last retained topic; here the
        // description is still left.
        EXPECT_FALSE(store->Clear({"strop", PourTopic::Availability}, Start + 1));
        EXPECT_EQ(store->Pours(Start).size(), 2);
        EXPECT_TRUE(store->Clear({"strop", PourTopic::Pour}, Start + 2));
        ASSERT_EQ(store->Pours(Start).size(), 1);
        EXPECT_EQ(store->Pours(Start)[0].toObject().value("name"), "jiny");
    }
    auto store = Open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Pours(Start).size(), 1);
    const QJsonArray finished = store->Finished();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].toObject().value("name"), "strop");
    EXPECT_EQ(finished[0].toObject().value("description").toObject().value("site"), "Dlouhá");
    // The status reading and the three polls.
    EXPECT_EQ(finished[0].toObject().value("readings"), 4);

    // Reads the record back with the parser for curing records, so the two formats are held
    // together. None skipped means that it understood every line the store wrote.
    const CuringRecordFile record = ParseCuringRecord(*store->Record("strop"));
    EXPECT_EQ(record.reading.skipped, 0);
    ASSERT_EQ(record.records.size(), 4u);
    EXPECT_EQ(record.records[0].ambient, -2.5);
    EXPECT_EQ(record.records[0].settings, (ControllerSettings{1, 1, 1, -1, 1, 1}));
    // Minute 3 of the loop, 9 + 3.
    EXPECT_EQ(record.records[3].concrete, 12);
    EXPECT_EQ(record.records[3].Time(),
              QDateTime::fromMSecsSinceEpoch(Start + 180'000, Qt::OffsetFromUTC, 3600));
    ASSERT_EQ(record.alarms.size(), 1u);
    EXPECT_EQ(record.alarms[0].id, "concrete-cold");
    EXPECT_FALSE(store->Record("nikdo").has_value());

    // One retained message is enough: the pour is back on the page and no longer among the
    // finished, so it is never in both lists.
    store->Take({"strop", PourTopic::Availability, QJsonObject{{"availability", "online"}}, Start},
                Start + 3);
    EXPECT_EQ(store->Pours(Start).size(), 2);
    EXPECT_TRUE(store->Finished().isEmpty());
}

// However few points are asked for, each bucket keeps its lowest and highest: a lone spike in a
// day of minutes stays in the line.
TEST(OfficeStoreTest, ThinsADayToThePointsAskedAndKeepsALoneSpike) {
    QTemporaryDir folder;
    auto store = Open(folder.filePath("office.db"));
    ASSERT_TRUE(store);
    // One reading a minute makes 1440, all 12 but the one at 12:57, minute 777. An average over a
    // bucket would flatten that one.
    for (int minute = 0; minute < 24 * 60; ++minute)
        store->Take(Reading("strop", minute, minute == 777 ? 45 : 12), Start);
    ASSERT_TRUE(store->Flush());
    const QJsonArray line = Concrete(*store, "strop", 100);
    EXPECT_LE(line.size(), 100);
    // Keeps the thinning from going too far: a line of a few points would also stay within the
    // hundred and could still hold the spike.
    EXPECT_GE(line.size(), 40);
    bool spike = false;
    // Value and time must both match, so the spike has to stand at its own minute and not at the
    // edge of its bucket.
    for (const QJsonValue& point : line)
        spike = spike || (point.toArray()[1].toDouble() == 45 &&
                          point.toArray()[0].toInteger() == Start + 777 * 60'000LL);
    EXPECT_TRUE(spike);
    // With more points asked than there are readings, each one is returned.
    EXPECT_EQ(Concrete(*store, "strop", 20'000).size(), 24 * 60);
    // Asked since long before the pour, the day is still drawn at the points asked.
    const QJsonArray since2000 =
        store->Readings("strop", 946'684'800'000, Start + 24 * 3'600'000LL, 100)
            ->value("series")
            .toObject()
            .value("concrete_c")
            .toArray();
    // The window starts in the year 2000, and even a hundredth of it is over three months. Buckets
    // laid evenly over the window would squeeze the day into a few points, so they have to follow
    // the stored readings.
    EXPECT_GE(since2000.size(), 40);
}

}  // namespace

// A pour's events come a page at a time, the latest first: each page oldest first, `more` while
// older ones are left, and the chart's share bounded however many the pour has.
TEST(OfficeStoreTest, GivesEventsAPageAtATimeUpToTheLatest) {
    QTemporaryDir folder;
    auto store = Open(folder.filePath("office.db"));
    ASSERT_TRUE(store);
    // Fifty more than Readings gives along with a chart, so that its share has to leave some out.
    // With one event a minute no two share a time, which paging by time relies on here.
    constexpr int Count = OfficeStore::MostEventsWithReadings + 50;
    for (int minute = 0; minute < Count; ++minute) {
        const QDateTime at =
            QDateTime::fromMSecsSinceEpoch(Start + 60'000LL * minute, Qt::OffsetFromUTC, 3600);
        store->Take({"strop", PourTopic::Event,
                     QJsonObject{{"time", at.toString(Qt::ISODate)},
                                 {"id", "concrete-cold"},
                                 {"event", minute % 2 ? "cleared" : "raised"}},
                     at.toMSecsSinceEpoch()},
                    Start);
    }
    ASSERT_TRUE(store->Flush());
    // The way back from an event's time to its number: 00:07:00+01:00 is 420,000 ms after Start,
    // so 7.
    const auto minuteOf = [](const QJsonValue& event) {
        return static_cast<int>(
            (QDateTime::fromString(event.toObject().value("time").toString(), Qt::ISODate)
                 .toMSecsSinceEpoch() -
             Start) /
            60'000);
    };

    std::vector<int> seen;
    // Later than any event, so the first page holds the latest ones.
    qint64 before = std::numeric_limits<qint64>::max();
    for (bool more = true; more;) {
        const std::optional<QJsonObject> page = store->Events("strop", before, 200);
        ASSERT_TRUE(page);
        const QJsonArray events = page->value("events").toArray();
        // Guards minutes.front() below, and stops the loop if `more` is still true when nothing is
        // left.
        ASSERT_FALSE(events.isEmpty());
        std::vector<int> minutes;
        for (const QJsonValue& event : events) minutes.push_back(minuteOf(event));
        EXPECT_TRUE(std::ranges::is_sorted(minutes));
        // Pages come latest first but each is oldest first, so a page goes in front of those
        // already seen.
        seen.insert(seen.begin(), minutes.begin(), minutes.end());
        // The oldest event shown becomes the bound, which Events must leave out: if minute 350 was
        // first on this page, the next one ends at 349. Were the bound included, 350 would be in
        // `seen` twice.
        before = Start + 60'000LL * minutes.front();
        more = page->value("more").toBool();
    }
    std::vector<int> all(Count);
    std::iota(all.begin(), all.end(), 0);
    // Each event once and in order, across all page borders.
    EXPECT_EQ(seen, all);

    const QJsonObject readings = *store->Readings("strop", Start, Start + 24 * 3'600'000LL, 100);
    const QJsonArray withReadings = readings.value("events").toArray();
    ASSERT_EQ(withReadings.size(), OfficeStore::MostEventsWithReadings);
    // The share is cut at the old end: the latest event is in it, and events_more tells that older
    // ones were left out.
    EXPECT_EQ(minuteOf(withReadings.last()), Count - 1);
    EXPECT_TRUE(readings.value("events_more").toBool());
    EXPECT_FALSE(store->Events("jiny", before, 10).has_value());
}
