// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/command_line.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// A pour file with a name, a port, a record and a broker, each of which an option may override.
constexpr const char* FullPour = R"(
[pour]
name = "strop"
[monitor]
port = "/dev/ttyUSB7"
record = "/var/lib/ovladani/strop.csv"
[mqtt]
url = "mqtt://office.example.org"
)";

// One row of the table: what goes in, then what must come out. Rows are filled by position, so the
// order of the fields is part of the table, and a new field in the middle would shift the values
// of the rows below. A row expects either an error or settled values; rows with an error leave the
// later strings empty, because the test returns before it reads them.
struct SettleCase {
    const char* what;
    Program program;
    QStringList arguments;  // "POUR" stands for the pour file's path
    const char* pour;       // the pour file's text; nullptr: no file
    // nullptr leaves STATE_DIRECTORY unset. The value may be a list separated by colons: from
    // "/var/lib/ovladani:/other" the monitor is expected to take the first entry.
    const char* stateDirectory;
    // Expected: an error line, or the name, port, record and broker host settled.
    const char* error;
    const char* name;
    // Here and in the fields below, "none" means that the setting is absent, not a value of that
    // name.
    const char* port;
    const char* record;
    const char* brokerHost;
    // Last and with a default, so that a row names a user only where it expects one.
    const char* brokerUser = "none";
    // GoogleTest finds this by argument-dependent lookup and prints the row's description instead
    // of the bytes of the struct.
    friend void PrintTo(const SettleCase& c, std::ostream* out) { *out << c.what; }
};

class SharedOptionsTest : public testing::TestWithParam<SettleCase> {};

// Takes a row through the steps in the order they depend on: write the pour file, register the
// options, parse the arguments, settle them against the environment, then compare the error or the
// setup.
TEST_P(SharedOptionsTest, SettlesTheOptionsAgainstThePourFile) {
    const SettleCase& c = GetParam();
    QTemporaryDir folder;
    const QString pourPath = folder.filePath("pour.toml");
    if (c.pour) {
        // The file lives only in this block: its destructor flushes and closes it, so the whole
        // text is on disk before Settle runs.
        QFile file(pourPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.pour);
    }
    // QCommandLineParser takes the first element for the program's name and skips it; without it
    // the first option would be lost.
    QStringList arguments{"program"};
    for (const QString& argument : c.arguments)
        arguments << (argument == u"POUR" ? pourPath : argument);
    // The options must be added before parsing, since the parser reports an option it does not
    // know as an error.
    QCommandLineParser parser;
    const SharedOptions shared(c.program);
    shared.AddTo(parser);
    // parse() returns false on a mistake, where process() would end the whole test program.
    ASSERT_TRUE(parser.parse(arguments)) << parser.errorText().toStdString();
    // Starts empty instead of copying the test's own environment, so a STATE_DIRECTORY set where
    // the tests run cannot change a result.
    QProcessEnvironment environment;
    if (c.stateDirectory) environment.insert("STATE_DIRECTORY", c.stateDirectory);

    const auto settled = shared.Settle(parser, environment);
    if (c.error) {
        ASSERT_TRUE(std::holds_alternative<QString>(settled));
        // The folder's path differs on each run, so the expected text holds the placeholder:
        // "POUR:2: [pour] name" becomes the real path followed by ":2: [pour] name".
        EXPECT_EQ(std::get<QString>(settled).toStdString(),
                  QString(c.error).replace("POUR", pourPath).toStdString());
        return;
    }
    // The streamed error is evaluated only when the assertion fails, which is when the variant
    // holds the string.
    ASSERT_TRUE(std::holds_alternative<ProgramSetup>(settled))
        << std::get<QString>(settled).toStdString();
    const ProgramSetup& setup = std::get<ProgramSetup>(settled);
    EXPECT_EQ(setup.pour.name.toStdString(), c.name);
    EXPECT_EQ(setup.pour.port.value_or("none").toStdString(), c.port);
    EXPECT_EQ(setup.record.value_or("none").toStdString(), c.record);
    EXPECT_EQ(setup.broker ? setup.broker->host.toStdString() : "none", c.brokerHost);
    // A missing broker and a broker without a user both read as "none"; the host compared above
    // tells them apart.
    EXPECT_EQ(setup.broker ? setup.broker->user.value_or("none").toStdString() : "none",
              c.brokerUser);
    // An MQTT broker drops a client when another connects with the same id, so the window and the
    // monitor of one pour need different ones. The id uses the settled name: with --name deska
    // over the file's "strop", the window's is "ovladani-window-deska".
    if (setup.broker) {
        EXPECT_EQ(setup.broker->clientId.toStdString(),
                  (c.program == Program::Window ? "ovladani-window-" : "ovladani-monitor-") +
                      setup.pour.name.toStdString());
    }
}

// Rows that differ in little show which source wins: an option, then the pour file, then for the
// monitor's record the state directory. With "/state" set, the monitor still keeps the file's
// record; with only the name deska, it gets "/var/lib/ovladani/deska.csv". The monitor's rows
// about broker mistakes give --log, because a monitor without a record is an error of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedOptionsTest,
    testing::Values(
        SettleCase{"window: the pour file's name, port and broker; no record without --log",
                   Program::Window,
                   {"--config", "POUR"},
                   FullPour,
                   nullptr,
                   nullptr,
                   "strop",
                   "/dev/ttyUSB7",
                   "none",
                   "office.example.org"},
        SettleCase{"monitor: the pour file's record",
                   Program::Monitor,
                   {"--config", "POUR"},
                   FullPour,
                   "/state",
                   nullptr,
                   "strop",
                   "/dev/ttyUSB7",
                   "/var/lib/ovladani/strop.csv",
                   "office.example.org"},
        SettleCase{"window: every option over the pour file's",
                   Program::Window,
                   {"--config", "POUR", "--name", "deska", "--port", "/dev/ttyUSB1", "--log",
                    "r.csv", "--mqtt", "mqtt://localhost:1884"},
                   FullPour,
                   nullptr,
                   nullptr,
                   "deska",
                   "/dev/ttyUSB1",
                   "r.csv",
                   "localhost"},
        SettleCase{"monitor: every option over the pour file's",
                   Program::Monitor,
                   {"--config", "POUR", "--name", "deska", "--port", "/dev/ttyUSB1", "--log",
                    "r.csv", "--mqtt", "mqtt://localhost:1884", "--mqtt-user", "deska"},
                   FullPour,
                   nullptr,
                   nullptr,
                   "deska",
                   "/dev/ttyUSB1",
                   "r.csv",
                   "localhost",
                   "deska"},
        SettleCase{"monitor: the state directory when neither gives a record",
                   Program::Monitor,
                   {"--name", "deska"},
                   nullptr,
                   "/var/lib/ovladani:/other",
                   nullptr,
                   "deska",
                   "none",
                   "/var/lib/ovladani/deska.csv",
                   "none"},
        SettleCase{"window: the state directory is the monitor's alone",
                   Program::Window,
                   {"--name", "deska"},
                   nullptr,
                   "/var/lib/ovladani",
                   nullptr,
                   "deska",
                   "none",
                   "none",
                   "none"},
        SettleCase{"monitor: no record at all",
                   Program::Monitor,
                   {"--name", "deska"},
                   nullptr,
                   nullptr,
                   "no record: give [monitor] record in the pour file or --log FILE.",
                   "",
                   "",
                   "",
                   ""},
        SettleCase{"a name that cannot be a topic",
                   Program::Window,
                   {"--name", "a/b"},
                   nullptr,
                   nullptr,
                   "--name takes 1 to 64 of the letters A to Z, a to z, the digits, '-' and '_', "
                   "not 'a/b'.",
                   "",
                   "",
                   "",
                   ""},
        SettleCase{"a broker on port 0",
                   Program::Window,
                   {"--mqtt", "mqtt://localhost:0"},
                   nullptr,
                   nullptr,
                   "--mqtt: \"mqtt://localhost:0\" names port 0: a port is 1 to 65535",
                   "",
                   "",
                   "",
                   ""},
        SettleCase{"a broker's user without a broker",
                   Program::Monitor,
                   {"--log", "r.csv", "--mqtt-user", "strop"},
                   nullptr,
                   nullptr,
                   "--mqtt-user goes with --mqtt or [mqtt] url.",
                   "",
                   "",
                   "",
                   ""},
        SettleCase{"no broker's url",
                   Program::Monitor,
                   {"--log", "r.csv", "--mqtt", "http://b"},
                   nullptr,
                   nullptr,
                   "--mqtt: \"http://b\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]",
                   "",
                   "",
                   "",
                   ""},
        SettleCase{"a mistake in the pour file names its line",
                   Program::Window,
                   {"--config", "POUR", "--name", "deska"},
                   "[pour]\nname = 7\n",
                   nullptr,
                   "POUR:2: [pour] name: a string is needed, not a whole number",
                   "",
                   "",
                   "",
                   ""}));

}  // namespace
