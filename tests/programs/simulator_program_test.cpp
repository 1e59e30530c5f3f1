// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator as a program. The terminal test runs alone: a pseudo-terminal's number is given
// to the next one opened, and another test's simulator would take the number just freed.
#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QProcess>

#include "run_program.h"
#include "test_broker.h"

namespace {

TEST(SimulatorProgramTest, AnswersHelpAndVersionAndRefusesOtherArguments) {
    const Outcome help = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: ovladani-sim")) << help.out.toStdString();
    const Outcome version = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ovladani-sim " + QString::fromLatin1(OVLADANI_VERSION_TEXT) + "\n");
    const Outcome bogus = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--bogus"});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_EQ(bogus.err.count(u'\n'), 1);
    const Outcome fire = RunProgram(OVLADANI_SIM_EXECUTABLE, {"--play", "fire"});
    EXPECT_EQ(fire.exitCode, 2);
    EXPECT_EQ(fire.err,
              "ovladani-sim: --play takes one of cold-night, idle-heater, silence, winter-week, "
              "not 'fire'\n");
    const Outcome weatherless =
        RunProgram(OVLADANI_SIM_EXECUTABLE, {"--play", "cold-night", "--forecast", "/tmp/f.csv"});
    EXPECT_EQ(weatherless.exitCode, 2);
    EXPECT_EQ(weatherless.err,
              "ovladani-sim: --forecast goes with --play winter-week: 'cold-night' plays no "
              "weather to forecast\n");
    const Outcome unwritable =
        RunProgram(OVLADANI_SIM_EXECUTABLE,
                   {"--play", "winter-week", "--forecast", "/nonexistent-folder/f.csv"});
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.err,
              "ovladani-sim: cannot write the forecast /nonexistent-folder/f.csv: "
              "No such file or directory\n");
}

// As a site's outdoor sensor: the simulated pour's air, signed, on the broker under its own
// user, the password from the environment; a broker that is not there is said and ends it.
TEST(SimulatorProgramTest, PublishesItsAirAsASensorWould) {
    TestBroker broker;
    TestSubscriber watcher(broker, {"zigbee2mqtt/#"});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OVLADANI_MQTT_PASSWORD", TestBroker::SensorPassword);
    QProcess process;
    process.setProcessEnvironment(environment);
    const QString url = broker.Url().replace(QStringLiteral("mqtt://"),
                                             QStringLiteral("mqtt://%1@").arg(TestBroker::Sensor));
    process.start(QStringLiteral(OVLADANI_SIM_EXECUTABLE),
                  {"--play", "cold-night", "--air-topic", url, "zigbee2mqtt/venku"});
    ASSERT_TRUE(process.waitForReadyRead(10000));
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !watcher.On("zigbee2mqtt/venku").empty(); }));
    EXPECT_EQ(watcher.On("zigbee2mqtt/venku").front().Json().value("temperature").toDouble(), -12);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);

    const Outcome away = RunProgram(OVLADANI_SIM_EXECUTABLE,
                                    {"--air-topic", "mqtt://127.0.0.1:1", "zigbee2mqtt/venku"});
    EXPECT_EQ(away.exitCode, 1);
    EXPECT_TRUE(away.err.startsWith("ovladani-sim: cannot reach the broker mqtt://127.0.0.1:1: "))
        << away.err.toStdString();
}

// Ctrl-C ends it cleanly: status 0, and the terminal it offered is gone.
TEST(SimulatorProgramTest, PrintsItsTerminalAndEndsCleanlyOnInterrupt) {
    QProcess process;
    process.start(QStringLiteral(OVLADANI_SIM_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QString path = QString::fromLocal8Bit(process.readLine()).trimmed();
    EXPECT_TRUE(path.startsWith("/dev/pts/")) << path.toStdString();
    EXPECT_TRUE(QFile::exists(path));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
