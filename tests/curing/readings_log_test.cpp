// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/readings_log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "curing/curing_record.h"
#include "curing/record_writer.h"
#include "recording_notices.h"

namespace {

// The record's header, as every record since the first has had it.
const char* const RecordHeaderText =
    "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
    "no_heat_below_c,hysteresis_c,illumination";

const QDateTime When(QDate(2026, 12, 15), QTime(6, 30, 0), Qt::OffsetFromUTC, 3600);

class ReadingsLogTest : public testing::Test {
  protected:
    QStringList Lines() const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir folder;
    QString path = folder.filePath("curing.csv");
};

TEST_F(ReadingsLogTest, StatusAndPollLinesFollowOneHeader) {
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    EXPECT_TRUE(log->LogStatus(When, {21, 5, 25, 12}, {70, 20, 1, 5, 3, 2}));
    EXPECT_TRUE(log->LogPoll(When.addSecs(5), {22, 4, 75, 9}));

    EXPECT_EQ(Lines(), (QStringList{
                           RecordHeaderText,
                           "2026-12-15T06:30:00+01:00,status,21,5.25,12,70,20,1,-5,3,2",
                           "2026-12-15T06:30:05+01:00,poll,22,4,9,,,,,,",
                       }));
}

TEST_F(ReadingsLogTest, AlarmLinesReadBackAsTheyWereWritten) {
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    const CuringRecord moment = StatusRecord(When, {3, 5, 25, 0});
    EXPECT_TRUE(log->LogAlarm(When, "concrete-cold", true, moment));
    EXPECT_TRUE(log->LogAlarm(When.addSecs(60), "controller-silent", true, std::nullopt));
    EXPECT_TRUE(log->LogAlarm(When.addSecs(120), "concrete-cold", false, moment));

    EXPECT_EQ(Lines().mid(1),
              (QStringList{
                  "2026-12-15T06:30:00+01:00,alarm-raised:concrete-cold,3,5.25,0,,,,,,",
                  "2026-12-15T06:31:00+01:00,alarm-raised:controller-silent,,,,,,,,,",
                  "2026-12-15T06:32:00+01:00,alarm-cleared:concrete-cold,3,5.25,0,,,,,,",
              }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const CuringRecordFile read = ParseCuringRecord(file.readAll());
    EXPECT_EQ(read.reading.records, 0);
    EXPECT_EQ(read.reading.skipped, 0);
    ASSERT_EQ(read.alarms.size(), 3u);
    EXPECT_EQ(read.alarms[0].moment->concrete, 3);
    EXPECT_EQ(read.alarms[0].moment->ambient, 5.25);
    EXPECT_EQ(read.alarms[1].id, "controller-silent");
    EXPECT_FALSE(read.alarms[2].raised);
}

struct ActCase {
    const char* what;
    QString id;
    QString reason;
    bool cut;  // the reason was too long for a line: the reader gives back its start and '…'
};

class ActDetailsTest : public ReadingsLogTest, public testing::WithParamInterface<ActCase> {};

// A command's id and reason reach the record whatever they hold, and its line stays one line of
// eleven fields that the reader takes back as the act it was.
TEST_P(ActDetailsTest, ReadBackAsTheyWereGiven) {
    const ActCase& act = GetParam();
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    ASSERT_TRUE(log->LogEvent(When, ActAction("remote:refused", {act.id, act.reason}), {}));
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].count(u','), 10);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const CuringRecordFile read = ParseCuringRecord(file.readAll());
    EXPECT_EQ(read.reading.skipped, 0);
    ASSERT_EQ(read.reading.acts.size(), 1u);
    EXPECT_EQ(read.reading.acts[0].action, "remote:refused");
    EXPECT_EQ(read.reading.acts[0].details.id, act.id);
    const QString reason = read.reading.acts[0].details.reason;
    if (act.cut) {
        EXPECT_TRUE(reason.endsWith(u'…'));
        EXPECT_GT(reason.size(), 50);
        EXPECT_TRUE(act.reason.startsWith(reason.chopped(1)));
    } else {
        EXPECT_EQ(reason, act.reason);
    }
}

const QString LongReason = QString(u'ž').repeated(3000);

INSTANTIATE_TEST_SUITE_P(
    Acts, ActDetailsTest,
    testing::Values(ActCase{"plain", "b3f1c2", "", false},
                    ActCase{"separators", "a,b&c=d%20?x",
                            "setpoint_c: \"16\" is a string, a number is needed", false},
                    ActCase{"line_end", "c1", "první,\ndruhá\r", false},
                    ActCase{"cut", "c1", LongReason, true}),
    [](const testing::TestParamInfo<ActCase>& info) { return std::string(info.param.what); });

TEST_F(ReadingsLogTest, EachLineIsOnDiskBeforeTheNextCall) {
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log);
    log->LogPoll(When, {1, 2, 0, 3});
    EXPECT_EQ(Lines().size(), 2);  // read back while the log is still open
}

TEST_F(ReadingsLogTest, ReopeningAppendsWithoutASecondHeader) {
    QString error;
    ReadingsLog::Open(path, &error)->LogPoll(When, {1, 2, 0, 3});
    ReadingsLog::Open(path, &error)->LogPoll(When, {4, 5, 0, 6});
    const QStringList lines = Lines();
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.count(RecordHeaderText), 1);
}

// A second writer would double every line: it is refused, told who writes, until the first
// has closed the record. Readers read it meanwhile.
TEST_F(ReadingsLogTest, OneWriterAtATime) {
    QString error;
    bool mistake = false;
    {
        std::optional<ReadingsLog> first =
            ReadingsLog::Open(path, &error, ReadingsLog::DiskSync, &mistake);
        ASSERT_TRUE(first) << error.toStdString();
        EXPECT_FALSE(mistake);
        EXPECT_TRUE(first->LogPoll(When, {1, 2, 0, 3}));
        QFile note(path + ".lock");
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(note.readAll(), QByteArray::number(static_cast<qint64>(getpid())) + '\n');

        EXPECT_FALSE(ReadingsLog::Open(path, &error, ReadingsLog::DiskSync, &mistake));
        EXPECT_TRUE(mistake);
        EXPECT_EQ(error,
                  QStringLiteral("process %1 writes it already (%2.lock)").arg(getpid()).arg(path));
        EXPECT_EQ(Lines().size(), 2);  // read while it is written
    }
    EXPECT_FALSE(QFile::exists(path + ".lock"));
    std::optional<ReadingsLog> second =
        ReadingsLog::Open(path, &error, ReadingsLog::DiskSync, &mistake);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_TRUE(second->LogPoll(When, {4, 5, 0, 6}));
    EXPECT_EQ(Lines().size(), 3);
}

// A tidy-up or logrotate takes the record away while it is written: the next lines go into a
// file of the same name, with its header, and the log says once that it happened.
struct TakenAwayCase {
    const char* what;
    void (*takeAway)(const QString& path);
    friend void PrintTo(const TakenAwayCase& c, std::ostream* out) { *out << c.what; }
};

class RecordTakenAwayTest : public ReadingsLogTest,
                            public testing::WithParamInterface<TakenAwayCase> {};

TEST_P(RecordTakenAwayTest, TheNextLinesGoIntoAFileOfTheSameName) {
    QString error;
    std::optional<ReadingsLog> log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    ASSERT_TRUE(log->LogPoll(When, {1, 2, 0, 3}));
    EXPECT_FALSE(log->TakeReplaced());
    GetParam().takeAway(path);
    ASSERT_TRUE(log->LogPoll(When.addSecs(5), {4, 5, 0, 6}));
    EXPECT_TRUE(log->TakeReplaced());
    ASSERT_TRUE(log->LogPoll(When.addSecs(10), {7, 8, 0, 9}));
    EXPECT_FALSE(log->TakeReplaced());
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], RecordHeaderText);
    EXPECT_TRUE(lines[1].contains(",poll,4,5,6,")) << lines[1].toStdString();
    EXPECT_EQ(*log->End(), QFileInfo(path).size());
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordTakenAwayTest,
                         testing::Values(TakenAwayCase{"deleted",
                                                       [](const QString& p) {
                                                           QFile::remove(p);
                                                       }},
                                         TakenAwayCase{"moved away by logrotate",
                                                       [](const QString& p) {
                                                           QFile::rename(p, p + ".1");
                                                       }},
                                         TakenAwayCase{"cut short by copytruncate",
                                                       [](const QString& p) {
                                                           QFile(p).resize(0);
                                                       }},
                                         TakenAwayCase{"replaced by another file",
                                                       [](const QString& p) {
                                                           QFile other(p + ".new");
                                                           other.open(QIODevice::WriteOnly);
                                                           other.close();
                                                           QFile::remove(p);
                                                           QFile::rename(p + ".new", p);
                                                       }}));

TEST_F(ReadingsLogTest, PathThatCannotBeWrittenIsRefusedWithAReason) {
    for (const QString& bad : {folder.filePath("no-such-folder/curing.csv"), folder.path()}) {
        SCOPED_TRACE(bad.toStdString());
        QString error;
        EXPECT_FALSE(ReadingsLog::Open(bad, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// While it lives, the process may not make a file larger than `bytes`; a write past it fails
// as on a full disk instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(qint64 bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(bytes);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
};

const QByteArray HeaderLine = QByteArray(RecordHeaderText) + '\n';
const QByteArray WholeLine = "2026-12-15T06:00:00+01:00,poll,20,3,9,,,,,,\n";
const QByteArray TornLine = "2026-12-15T06:00:05+01:00,poll,2";
const QByteArray NewLine = "2026-12-15T06:30:00+01:00,poll,22,4,9,,,,,,\n";

struct TornRecordCase {
    const char* what;
    QByteArray before;           // the file as the program finds it
    std::optional<qint64> room;  // bytes the file may grow by while the first line is written
    QByteArray afterFirst;       // the file after the first line
    QByteArray afterSecond;      // and after a second one, with room enough

    friend void PrintTo(const TornRecordCase& c, std::ostream* out) { *out << c.what; }
};

class TornRecordTest : public ReadingsLogTest, public testing::WithParamInterface<TornRecordCase> {
  protected:
    QByteArray Bytes() const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

// A line is whole in the file or absent, whatever stopped the write and whatever the program
// found at the end of the file.
TEST_P(TornRecordTest, LeavesOnlyWholeLines) {
    const TornRecordCase& c = GetParam();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.before);
    }
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    {
        std::optional<FileSizeLimit> limit;
        if (c.room) limit.emplace(c.before.size() + *c.room);
        EXPECT_EQ(log->LogPoll(When, {22, 4, 0, 9}), !c.room);
        if (c.room) {
            EXPECT_EQ(log->LastError(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        }
    }
    EXPECT_EQ(Bytes(), c.afterFirst);
    EXPECT_TRUE(log->LogPoll(When, {22, 4, 0, 9}));
    EXPECT_EQ(Bytes(), c.afterSecond);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TornRecordTest,
    testing::Values(TornRecordCase{"full disk in the middle of a line", HeaderLine + WholeLine, 20,
                                   HeaderLine + WholeLine, HeaderLine + WholeLine + NewLine},
                    TornRecordCase{"full disk at the first byte", HeaderLine + WholeLine, 0,
                                   HeaderLine + WholeLine, HeaderLine + WholeLine + NewLine},
                    TornRecordCase{"torn last line", HeaderLine + WholeLine + TornLine,
                                   std::nullopt, HeaderLine + WholeLine + TornLine + '\n' + NewLine,
                                   HeaderLine + WholeLine + TornLine + '\n' + NewLine + NewLine},
                    TornRecordCase{"torn last line and no room for its end", HeaderLine + TornLine,
                                   0, HeaderLine + TornLine,
                                   HeaderLine + TornLine + '\n' + NewLine},
                    TornRecordCase{"torn last line and room for its end only",
                                   HeaderLine + TornLine, 1, HeaderLine + TornLine,
                                   HeaderLine + TornLine + '\n' + NewLine}));

// The torn line is skipped and named; every whole line around it is read.
TEST_F(ReadingsLogTest, ARecordEndedAfterAPulledPlugReadsBackEveryWholeLine) {
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(HeaderLine + WholeLine + TornLine);
    }
    QString error;
    ASSERT_TRUE(ReadingsLog::Open(path, &error)->LogPoll(When, {22, 4, 0, 9}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const CuringRecordFile read = ParseCuringRecord(file.readAll());
    EXPECT_EQ(read.records.size(), 2u);
    ASSERT_EQ(read.skipped.size(), 1u);
    EXPECT_EQ(read.skipped[0].number, 3);
}

TEST_F(ReadingsLogTest, AFullDeviceSaysWhy) {
    QString error;
    auto log = ReadingsLog::Open(QStringLiteral("/dev/full"), &error);
    ASSERT_TRUE(log) << error.toStdString();
    EXPECT_FALSE(log->LogPoll(When, {1, 2, 0, 3}));
    EXPECT_EQ(log->LastError(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

int syncs = 0;
int syncedDescriptor = -1;
int CountingSync(int descriptor) {
    ++syncs;
    syncedDescriptor = descriptor;
    return ::fsync(descriptor);
}

// Each line is put on the disk before the call returns: one sync a line, the header's included.
TEST_F(ReadingsLogTest, EveryLineIsSyncedOnce) {
    syncs = 0;
    QString error;
    auto log = ReadingsLog::Open(path, &error, CountingSync);
    ASSERT_TRUE(log) << error.toStdString();
    EXPECT_EQ(syncs, 1);
    log->LogPoll(When, {1, 2, 0, 3});
    log->LogStatus(When, {1, 2, 0, 3}, {70, 20, 1, 5, 3, 2});
    EXPECT_EQ(syncs, 3);
    EXPECT_GE(syncedDescriptor, 0);
}

// A device or a pipe cannot be synced (EINVAL) and needs no sync: every line still counts as
// written.
TEST_F(ReadingsLogTest, ADeviceOrAPipeTakesEveryLine) {
    QString error;
    auto null = ReadingsLog::Open(QStringLiteral("/dev/null"), &error);
    ASSERT_TRUE(null) << error.toStdString();
    EXPECT_TRUE(null->LogPoll(When, {1, 2, 0, 3}));
    EXPECT_TRUE(null->LogPoll(When, {1, 2, 0, 3}));

    const QString fifo = folder.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QByteArray received;
    std::thread reader([&] {
        QFile end(fifo);
        if (end.open(QIODevice::ReadOnly)) received = end.readAll();
    });
    {
        auto piped = ReadingsLog::Open(fifo, &error);
        ASSERT_TRUE(piped) << error.toStdString();
        EXPECT_TRUE(piped->LogPoll(When, {1, 2, 0, 3}));
        EXPECT_TRUE(piped->LogPoll(When.addSecs(5), {4, 5, 0, 6}));
    }
    reader.join();
    EXPECT_EQ(
        received,
        "2026-12-15T06:30:00+01:00,poll,1,2,3,,,,,,\n2026-12-15T06:30:05+01:00,poll,4,5,6,,,,,,\n");
}

// Under the zone the tests run in, a moment of the PC's local time keeps its offset.
TEST(WrittenTimeTest, ALocalMomentKeepsItsOffset) {
    ASSERT_EQ(qgetenv("TZ"), "Europe/Prague");
    EXPECT_EQ(RecordTime(QDateTime(QDate(2026, 12, 15), QTime(6, 30), Qt::LocalTime)),
              "2026-12-15T06:30:00+01:00");
    EXPECT_EQ(RecordTime(QDateTime(QDate(2026, 7, 15), QTime(6, 30), Qt::LocalTime)),
              "2026-07-15T06:30:00+02:00");
}

}  // namespace

namespace {

// An alarm raised while the disk is full is held and written with its own time once the record
// takes lines again, with the count of the readings dropped meanwhile: the signed report counts
// the alarm, and says what is missing.
TEST_F(ReadingsLogTest, AnAlarmRaisedOnAFullDiskIsWrittenAfterIt) {
    QString error;
    std::optional<ReadingsLog> log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    RecordingNotices notices;
    NoticedRecordTrouble trouble(notices);
    RecordWriter writer(std::move(*log), trouble);
    const auto poll = [&writer](int second, int concrete) {
        writer.Take({.time = When.addSecs(second),
                     .kind = StoredReading::Kind::Poll,
                     .readings = {concrete, 2, 0, 8}});
    };
    poll(0, 6);
    {
        const FileSizeLimit full(QFileInfo(path).size());
        poll(5, 4);
        writer.TakeAlarm(When.addSecs(5), "concrete-cold", true,
                         PollRecord(When.addSecs(5), {4, 2, 0, 8}));
        poll(10, 4);
    }
    poll(15, 4);

    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[2], "2026-12-15T06:30:05+01:00,alarm-raised:concrete-cold,4,2,8,,,,,,");
    EXPECT_EQ(lines[3], "2026-12-15T06:30:15+01:00,gap:disk:2,,,,,,,,,");
    EXPECT_TRUE(lines[4].startsWith("2026-12-15T06:30:15+01:00,poll,4,"));
    EXPECT_EQ(notices.boxes.size(), 1u);  // the full disk, said once

    const auto reading = ReadCuringRecord(
        path, [](const CuringRecord&) {}, &error);
    ASSERT_TRUE(reading) << error.toStdString();
    EXPECT_EQ(reading->records, 2);
    EXPECT_EQ(reading->alarms, 1);
    EXPECT_EQ(reading->readingsDropped, 2);
    EXPECT_EQ(reading->skipped, 0);
}

}  // namespace
