// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs the built programs as child processes and judges them from outside, by their exit code,
// standard output and standard error. Most tests go through one helper that starts a program,
// waits for its end and gathers these three. A table of command lines drives the main program
// through its options and usage errors. The interrupt test handles its process itself, because it
// has to look at the simulator while it is still running.
struct Outcome {
    int exitCode;
    QString out;
    QString err;
};

// The wait fails both when the program cannot be started and when it runs past 20 seconds. The
// failure is only noted, and the caller's checks still run on whatever was gathered; a process
// still running is killed when the QProcess is destroyed.
Outcome RunProgram(const char* program, const QStringList& arguments) {
    QProcess process;
    process.start(QString::fromLocal8Bit(program), arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

Outcome Program(const QStringList& arguments) {
    return RunProgram(OVLADANI_EXECUTABLE, arguments);
}

// Each of these ends the program before any window opens; a window would keep it running until
// the time-out.
TEST(ProgramTest, LogThatCannotBeWrittenIsRefusedAtStart) {
    QTemporaryDir folder;
    // The folder "missing" is never created, so the log cannot be opened there, whatever rights
    // the user has.
    const Outcome run = Program({"--simulate", "--log", folder.filePath("missing/curing.csv")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("cannot write the log")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST(ProgramTest, ListsPortsAndEnds) {
    const Outcome run = Program({"--list-ports"});
    EXPECT_EQ(run.exitCode, 0);
    // Which ports a machine has varies; the closing line always says what index 0 finds.
    EXPECT_TRUE(run.out.endsWith("used without --port.\n") ||
                run.out.endsWith("the program finds no device.\n"))
        << run.out.toStdString();
}

// Standard output is matched by its start alone, so a new minor version or a longer help text
// keeps the cases valid. Standard error is matched whole, so even one stray warning fails a case.
struct CommandLineCase {
    QStringList arguments;
    int exitCode;
    const char* out;  // how standard output starts
    const char* err;  // all of standard error

    // GoogleTest finds this by the argument's type and names a failed case by its command line
    // instead of its raw bytes.
    friend void PrintTo(const CommandLineCase& c, std::ostream* out) {
        *out << c.arguments.join(u' ').toStdString();
    }
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

// A usage error is one line on stderr and status 2; Qt's own options pass to Qt.
TEST_P(CommandLineTest, EndsWithItsStatusAndSaysWhy) {
    const Outcome run = Program(GetParam().arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    const QString out = QString::fromUtf8(GetParam().out);
    // For "ovladani 1." the first 11 characters are compared.
    EXPECT_EQ(run.out.left(out.size()), out) << run.out.toStdString();
    // An empty start would match any output, so a case that expects none needs this check of its
    // own.
    if (out.isEmpty()) {
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    EXPECT_EQ(run.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{{"--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"-platform", "offscreen", "--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"-style=fusion", "-reverse", "--version"}, 0, "ovladani 1.", ""},
        CommandLineCase{{"--help"}, 0, "Usage: ", ""}, CommandLineCase{{"-h"}, 0, "Usage: ", ""},
        CommandLineCase{{"--bogus"}, 2, "", "ovladani: Unknown option 'bogus'.\n"},
        CommandLineCase{{"--port"}, 2, "", "ovladani: Missing value after '--port'.\n"},
        CommandLineCase{{"--log"}, 2, "", "ovladani: Missing value after '--log'.\n"},
        CommandLineCase{{"--simulate", "--port", "/dev/ttyUSB0"},
                        2,
                        "",
                        "ovladani: --port and --simulate exclude each other.\n"},
        CommandLineCase{{"curing.csv"}, 2, "", "ovladani: Unexpected argument 'curing.csv'.\n"}));

TEST(SimulatorProgramTest, AnswersHelpAndVersionAndRefusesOtherArguments) {
    const Outcome help = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: ovladani-sim")) << help.out.toStdString();
    const Outcome version = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Compared whole, unlike the main program's version, with the text set when the tests were
    // built.
    EXPECT_EQ(version.out, "ovladani-sim " + QString::fromLatin1(OVLADANI_VERSION_TEXT) + "\n");
    const Outcome bogus = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--bogus"});
    EXPECT_EQ(bogus.exitCode, 2);
    // One line end means one line; its wording is left open.
    EXPECT_EQ(bogus.err.count(u'\n'), 1);
}

// Ctrl-C ends it cleanly: status 0, and the terminal it offered is gone.
TEST(SimulatorProgramTest, PrintsItsTerminalAndEndsCleanlyOnInterrupt) {
    QProcess process;
    process.start(QStringLiteral(OVLADANI_SIM_EXECUTABLE), {});
    // Without this wait the line could be read before the simulator has printed it, and the path
    // would be empty.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed();
    EXPECT_TRUE(path.startsWith("/dev/pts/")) << path.toStdString();
    // Shows that the terminal was there, so that its absence at the end means it was removed.
    EXPECT_TRUE(QFile::exists(path));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    // A program that left the signal to its default action would be ended by it and reported as
    // CrashExit, so this shows that the simulator handles the interrupt itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
