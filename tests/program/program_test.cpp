#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Outcome {
    int exitCode;
    QString out;
    QString err;
};

Outcome Program(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(OVLADANI_EXECUTABLE), arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// Each of these ends the program before any window opens; a window would keep it running until
// the time-out.
TEST(ProgramTest, LogThatCannotBeWrittenIsRefusedAtStart) {
    QTemporaryDir folder;
    const Outcome run = Program({"--simulate", "--log", folder.filePath("missing/curing.csv")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cannot write the log")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST(ProgramTest, PortAndSimulateExcludeEachOther) {
    const Outcome run = Program({"--simulate", "--port", "/dev/ttyUSB0"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_FALSE(run.err.isEmpty());
}

TEST(ProgramTest, ListsPortsAndEnds) {
    const Outcome run = Program({"--list-ports"});
    EXPECT_EQ(run.exitCode, 0);
    // Which ports a machine has varies; the closing line always says what index 0 finds.
    EXPECT_TRUE(run.out.endsWith("used without --port.\n") ||
                run.out.endsWith("the program finds no device.\n"))
        << run.out.toStdString();
}

TEST(ProgramTest, SaysItsVersion) {
    const Outcome run = Program({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("ovladani 1.")) << run.out.toStdString();
}

}  // namespace
