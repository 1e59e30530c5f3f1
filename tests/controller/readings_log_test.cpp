// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/readings_log.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// The offset is fixed at 3600 seconds, so the expected lines carry +01:00 whatever time zone the
// machine is set to.
const QDateTime When(QDate(2026, 12, 15), QTime(6, 30, 0), Qt::OffsetFromUTC, 3600);

class ReadingsLogTest : public testing::Test {
  protected:
    QStringList Lines() const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        // Each line ends in a line feed, so the split leaves an empty last part; skipping it makes
        // the list's size the number of lines.
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir folder;
    // Members are initialised in the order they are declared, so folder has to stand before path.
    QString path = folder.filePath("curing.csv");
};

TEST_F(ReadingsLogTest, StatusAndPollLinesFollowOneHeader) {
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log) << error.toStdString();
    // The ambient's parts 5 and 25 are written as 5.25 and the no-heat limit 5 as -5; the poll
    // after it writes 4 without its 75 and leaves the six settings columns empty.
    EXPECT_TRUE(log->LogStatus(When, {21, 5, 25, 12}, {70, 20, 1, 5, 3, 2}));
    EXPECT_TRUE(log->LogPoll(When.addSecs(5), {22, 4, 75, 9}));

    EXPECT_EQ(Lines(), (QStringList{
                           ReadingsLog::Header,
                           "2026-12-15T06:30:00+01:00,status,21,5.25,12,70,20,1,-5,3,2",
                           "2026-12-15T06:30:05+01:00,poll,22,4,9,,,,,,",
                       }));
}

TEST_F(ReadingsLogTest, EachLineIsOnDiskBeforeTheNextCall) {
    QString error;
    auto log = ReadingsLog::Open(path, &error);
    ASSERT_TRUE(log);
    log->LogPoll(When, {1, 2, 0, 3});
    EXPECT_EQ(Lines().size(), 2);  // read back while the log is still open
}

TEST_F(ReadingsLogTest, ReopeningAppendsWithoutASecondHeader) {
    QString error;
    // The log is a temporary that ends with its statement, so the second Open meets a file that
    // already has its header.
    ReadingsLog::Open(path, &error)->LogPoll(When, {1, 2, 0, 3});
    ReadingsLog::Open(path, &error)->LogPoll(When, {4, 5, 0, 6});
    const QStringList lines = Lines();
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.count(ReadingsLog::Header), 1);
}

TEST_F(ReadingsLogTest, PathThatCannotBeWrittenIsRefusedWithAReason) {
    // The first path lacks its parent folder; the second is itself a folder.
    for (const QString& bad : {folder.filePath("no-such-folder/curing.csv"), folder.path()}) {
        SCOPED_TRACE(bad.toStdString());
        QString error;
        EXPECT_FALSE(ReadingsLog::Open(bad, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

}  // namespace
