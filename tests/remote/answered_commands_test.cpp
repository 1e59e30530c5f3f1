// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/answered_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

namespace {

const QDateTime Start(QDate(2026, 12, 15), QTime(22, 0), QTimeZone(3600));
const QByteArray Applied = R"({"id":"b3f1c2","reason":null,"status":"applied"})";

class AnsweredCommandsTest : public testing::Test {
  protected:
    std::optional<AnsweredCommands> Open(const QDateTime& now) {
        QString error;
        std::optional<AnsweredCommands> commands = AnsweredCommands::Open(path, now, &error);
        EXPECT_TRUE(commands) << error.toStdString();
        return commands;
    }
    void Remember(AnsweredCommands& commands, const QString& id, const QDateTime& now) {
        QString error;
        EXPECT_TRUE(commands.Remember(id, Applied, "ab12", now, &error)) << error.toStdString();
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("strop.csv.commands"));
};

// A command delivered again, or again after a restart, gets its first answer within the hour,
// and is new after it.
TEST_F(AnsweredCommandsTest, AnAnswerIsRememberedForAnHourAcrossARestart) {
    std::optional<AnsweredCommands> first = Open(Start);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->AnswerTo("b3f1c2", Start));
    Remember(*first, "b3f1c2", Start);
    EXPECT_EQ(first->AnswerTo("b3f1c2", Start.addSecs(1)), Applied);

    std::optional<AnsweredCommands> restarted = Open(Start.addSecs(600));
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->AnswerTo("b3f1c2", Start.addSecs(600)), Applied);
    EXPECT_FALSE(restarted->AnswerTo("other", Start.addSecs(600)));
    EXPECT_FALSE(restarted->AnswerTo("b3f1c2", Start.addSecs(3601)));
    EXPECT_FALSE(Open(Start.addSecs(3601))->AnswerTo("b3f1c2", Start.addSecs(3601)));
}

// A memory that does not exist may have been lost, and is doubted; made empty at once, so that a
// monitor that answered nothing before its restart does not doubt its memory again after it.
TEST_F(AnsweredCommandsTest, AMissingMemoryIsDoubtedOnceAndMadeEmpty) {
    ASSERT_FALSE(QFile::exists(path));
    std::optional<AnsweredCommands> first = Open(Start);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Doubt(), "it does not exist");
    EXPECT_TRUE(QFile::exists(path));
    std::optional<AnsweredCommands> restarted = Open(Start.addSecs(5));
    ASSERT_TRUE(restarted);
    EXPECT_FALSE(restarted->Doubt());
}

// A line that cannot be read (a torn end after a power cut) costs only itself: the next is not
// glued to it.
TEST_F(AnsweredCommandsTest, ALineThatCannotBeReadIsPassedOver) {
    {
        std::optional<AnsweredCommands> commands = Open(Start);
        Remember(*commands, "a", Start);
        Remember(*commands, "b", Start);
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"time\":\"2026-12-15T22:00:01+01:00\",\"id\":\"c\",\"ans");
    }
    std::optional<AnsweredCommands> commands = Open(Start.addSecs(5));
    EXPECT_TRUE(commands->AnswerTo("a", Start.addSecs(5)));
    EXPECT_TRUE(commands->AnswerTo("b", Start.addSecs(5)));
    EXPECT_FALSE(commands->AnswerTo("c", Start.addSecs(5)));
    Remember(*commands, "d", Start.addSecs(5));
    EXPECT_TRUE(Open(Start.addSecs(6))->AnswerTo("d", Start.addSecs(6)));
}

// A day of commands, one a minute, leaves a file of about the last hour's, not the day's.
TEST_F(AnsweredCommandsTest, TheFileKeepsAboutTheLastHour) {
    std::optional<AnsweredCommands> commands = Open(Start);
    for (int minute = 0; minute < 24 * 60; ++minute)
        Remember(*commands, QString::number(minute), Start.addSecs(60 * minute));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qsizetype lines = file.readAll().count('\n');
    EXPECT_GE(lines, 60);
    EXPECT_LE(lines, 2 * 61 + 17);
    const QDateTime end = Start.addSecs(60 * (24 * 60 - 1));
    EXPECT_TRUE(Open(end)->AnswerTo(QString::number(24 * 60 - 1), end));
    EXPECT_FALSE(Open(end)->AnswerTo("0", end));
}

// A file this user may not read is said, not taken as empty: a repeat must not run twice.
TEST_F(AnsweredCommandsTest, AFileThatCannotBeReadIsSaid) {
    ASSERT_TRUE(QDir().mkdir(path));  // a folder where the file should be
    QString error;
    EXPECT_FALSE(AnsweredCommands::Open(path, Start, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
