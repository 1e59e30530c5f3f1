// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <atomic>
#include <cmath>
#include <thread>

#include "controller/protocol.h"
#include "curing/curing_record.h"
#include "loopback_port.h"
#include "planned_pour.h"
#include "run_program.h"
#include "sim/air_publisher.h"
#include "sim/site.h"
#include "test_broker.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* PasswordVariableName = "OVLADANI_MQTT_PASSWORD";

// The monitor as a service manager runs it, against a simulated site on a pseudo-terminal.
class MonitorRun {
  public:
    explicit MonitorRun(QStringList arguments, const QProcessEnvironment& environment =
                                                   QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(OVLADANI_MONITOR_EXECUTABLE), arguments);
        EXPECT_TRUE(process_.waitForStarted(5000));
    }
    ~MonitorRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits until stderr holds `text`; false after `limit`.
    bool WaitFor(const QString& text, std::chrono::milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (!err_.contains(text)) {
            if (timer.elapsed() > limit.count() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(100);
            err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        }
        return true;
    }

    // Sends `signal` and returns how long the program took to end.
    std::chrono::milliseconds Stop(int signal = SIGTERM) {
        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        EXPECT_TRUE(process_.waitForFinished(10000));
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return std::chrono::milliseconds(timer.elapsed());
    }

    int ExitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus ExitStatus() const { return process_.exitStatus(); }
    QStringList ErrLines() const { return err_.split(u'\n', Qt::SkipEmptyParts); }

  private:
    QProcess process_;
    QString err_;
};

CuringRecordFile ReadRecord(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return ParseCuringRecord(file.readAll());
}

qsizetype Count(const QStringList& lines, const QString& part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&part](const QString& line) { return line.contains(part); });
}

struct CauseCase {
    const char* cause;
    const char* alarm;
    friend void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.cause; }
};

class MonitorCauseTest : public testing::TestWithParam<CauseCase> {};

// Each cause the site plays is seen through the real serial code: the alarm's line in the record
// after the reading that raised it, one line on stderr, and a clean stop on SIGTERM.
TEST_P(MonitorCauseTest, RaisesItsAlarmInTheRecordAndOnStderrAndStopsOnSigterm) {
    SimulatedController controller;
    const auto cause = SiteCauseNamed(GetParam().cause);
    ASSERT_TRUE(cause);
    StartSite(controller, *cause);
    // Silence sooner than the site's own, so that the test need not wait for it.
    if (*cause == SiteCause::Silence)
        controller.SetBehaviour({.silentFrom = std::chrono::steady_clock::now() + 3s});
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    const QString alarm = QString::fromLatin1(GetParam().alarm);

    MonitorRun monitor({"--port", QString::fromStdString(controller.SlavePath()), "--period", "5",
                        "--log", record, "--name", "strop"});
    ASSERT_TRUE(monitor.WaitFor("alarm raised: " + alarm, 40s))
        << monitor.ErrLines().join(u'\n').toStdString();
    EXPECT_LT(monitor.Stop(), 3000ms);
    EXPECT_EQ(monitor.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.ExitCode(), 0);

    const QStringList err = monitor.ErrLines();
    ASSERT_FALSE(err.isEmpty());
    EXPECT_EQ(err.first(), "ovladani-monitor: watching pour strop on " +
                               QString::fromStdString(controller.SlavePath()) +
                               " every 5 s, record " + record +
                               ", concrete 5 to 65 °C, cooling at most 3 °C/h");
    EXPECT_EQ(Count(err, "alarm raised: " + alarm), 1);
    EXPECT_EQ(err.last(), "ovladani-monitor: stopped");

    const CuringRecordFile read = ReadRecord(record);
    EXPECT_EQ(read.reading.skipped, 0);
    ASSERT_FALSE(read.alarms.empty());
    EXPECT_EQ(read.alarms.front().id, alarm);
    EXPECT_TRUE(read.alarms.front().raised);
    ASSERT_FALSE(read.records.empty());
    EXPECT_LE(read.records.back().msecs, read.alarms.front().msecs);
    if (*cause == SiteCause::Silence) {
        // Three failed polls, one line for the episode.
        EXPECT_FALSE(read.alarms.front().moment);
        EXPECT_EQ(Count(err, "no readings from the controller: it does not answer"), 1);
    } else {
        EXPECT_TRUE(read.alarms.front().moment);
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, MonitorCauseTest,
                         testing::Values(CauseCase{"cold-night", "concrete-cold"},
                                         CauseCase{"idle-heater", "heater-idle"},
                                         CauseCase{"silence", "controller-silent"}));

// Started again on its record, the monitor goes on with the alarm still raised: no second line.
TEST(MonitorProgramTest, AnAlarmRaisedBeforeARestartStaysRaisedWithoutASecondLine) {
    SimulatedController controller;
    StartSite(controller, SiteCause::IdleHeater);
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    const QStringList arguments{
        "--port", QString::fromStdString(controller.SlavePath()), "--period", "5", "--log", record};
    {
        MonitorRun first(arguments);
        ASSERT_TRUE(first.WaitFor("alarm raised: heater-idle", 20s));
        first.Stop(SIGINT);
        EXPECT_EQ(first.ExitCode(), 0);
    }
    const qsizetype before = ReadRecord(record).records.size();
    MonitorRun second(arguments);
    ASSERT_TRUE(second.WaitFor("alarm heater-idle (heater not heating) raised since", 5s));
    // Two more readings: enough to raise it again, were it not raised.
    QElapsedTimer timer;
    timer.start();
    while (ReadRecord(record).records.size() < static_cast<std::size_t>(before) + 2 &&
           timer.elapsed() < 20000)
        QTest::qWait(200);
    second.Stop();
    const CuringRecordFile read = ReadRecord(record);
    EXPECT_GE(read.records.size(), static_cast<std::size_t>(before) + 2);
    ASSERT_EQ(read.alarms.size(), 1u);
    EXPECT_EQ(Count(second.ErrLines(), "alarm raised"), 0);
}

// The operator window holds the port for the moment of its exchange: the monitor tries again
// within the second instead of counting the read as failed.
// A converter that is missing all night says so once, not at every retry of every poll.
TEST(MonitorProgramTest, AMissingConverterIsSaidOncePerEpisode) {
    QTemporaryDir folder;
    const QString port = folder.filePath("ttyUSB-gone");
    MonitorRun monitor({"--port", port, "--period", "5", "--log", folder.filePath("strop.csv"),
                        "--name", "strop"});
    // The first poll and its retries, then the second poll and its retries.
    ASSERT_TRUE(monitor.WaitFor("no readings from the controller", 10s));
    QTest::qWait(6500);
    monitor.Stop();
    const QStringList err = monitor.ErrLines();
    EXPECT_EQ(Count(err, "Opening " + port + " failed"), 1) << err.join(u'\n').toStdString();
    EXPECT_EQ(Count(err, "no readings from the controller: the converter cannot be opened"), 1);
    // The start line, the link's cause, the episode, the stop.
    EXPECT_EQ(err.size(), 4) << err.join(u'\n').toStdString();
}

TEST(MonitorProgramTest, APortHeldForAMomentIsTriedAgain) {
    SimulatedController controller;
    StartSite(controller);
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    std::optional<QSerialPort> window(QString::fromStdString(controller.SlavePath()));
    ASSERT_TRUE(window->open(QIODevice::ReadWrite));
    MonitorRun monitor({"--port", QString::fromStdString(controller.SlavePath()), "--log", record});
    ASSERT_TRUE(monitor.WaitFor("watching pour", 5s));
    QTest::qWait(300);
    window.reset();
    QElapsedTimer timer;
    timer.start();
    while (ReadRecord(record).records.empty() && timer.elapsed() < 5000) QTest::qWait(50);
    monitor.Stop();
    EXPECT_EQ(ReadRecord(record).records.size(), 1u);  // the status read at start
    EXPECT_EQ(Count(monitor.ErrLines(), "no readings"), 0);
}

// The pour "strop" in `folder`, publishing to `broker` as its publishing user, with `tables`
// after its [mqtt].
QString WriteBrokerPour(const QTemporaryDir& folder, const TestBroker& broker,
                        const QString& tables = {}) {
    QFile pour(folder.filePath("strop.toml"));
    EXPECT_TRUE(pour.open(QIODevice::WriteOnly));
    pour.write(QStringLiteral("[pour]\nname = \"strop\"\n[mqtt]\nurl = \"%1\"\nuser = \"%2\"\n%3")
                   .arg(broker.Url(), TestBroker::Publisher, tables)
                   .toUtf8());
    return pour.fileName();
}

// A calibration and a plan in "apply" that wants 9 MPa three days from now.
QString PlanToApply() {
    return QStringLiteral(
               "[strength]\npoints = [[250, 5.1], [500, 9.8]]\n[plan]\nstrength_mpa = 9\nby = "
               "%1\nmode = \"apply\"\n")
        .arg(QDateTime::currentDateTime().addDays(3).toOffsetFromUtc(3600).toString(Qt::ISODate));
}

// An office's command made now.
QByteArray CommandNow(const char* id, const char* settings) {
    return QStringLiteral(R"({"id": "%1", "time": "%2", %3})")
        .arg(QLatin1String(id),
             QDateTime::currentDateTime().toOffsetFromUtc(3600).toString(Qt::ISODate),
             QLatin1String(settings))
        .toUtf8();
}

// The office changes a setting through the broker under the shipped access list: the command
// runs once, between polls, byte for byte as the window sends settings, and is answered with its
// correlation data; a command left retained never runs, a viewer cannot command, and a flood of
// payloads that are no command sends nothing to the controller while the polls go on.
TEST(MonitorProgramTest, TheOfficeCommandsThroughTheBrokerAndNobodyElseDoes) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber watcher(broker, {"ovladani/#"});
    QTemporaryDir folder;
    const QString pour =
        WriteBrokerPour(folder, broker, QStringLiteral("[remote]\nenabled = true\n"));
    const Publication office{.user = TestBroker::Office, .password = TestBroker::OfficePassword};
    Publication retained = office;
    retained.retain = true;
    ASSERT_EQ(
        Publish(broker, "ovladani/strop/set", CommandNow("left", R"("setpoint_c": 10)"), retained),
        0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv"), "--period", "5"},
                       environment);
    ASSERT_TRUE(monitor.WaitFor("taking commands from the office on ovladani/strop/set", 10s));
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !watcher.On("ovladani/strop/reading").empty(); }));
    controller.TakeTraffic();

    Publication asking = office;
    asking.responseTopic = "ovladani/strop/set/result/office-1";
    asking.correlation = "k-1";
    ASSERT_EQ(
        Publish(broker, "ovladani/strop/set", CommandNow("c1", R"("setpoint_c": 16)"), asking), 0);
    ASSERT_TRUE(monitor.WaitFor("command c1", 10s)) << monitor.ErrLines().join("\n").toStdString();
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return !watcher.On("ovladani/strop/set/result/office-1").empty(); }));
    const TestSubscriber::Message answer = watcher.On("ovladani/strop/set/result/office-1")[0];
    EXPECT_EQ(answer.correlation, "k-1");
    EXPECT_FALSE(answer.retained);
    EXPECT_EQ(answer.Json().value("status").toString(), "applied");
    EXPECT_EQ(answer.Json().value("settings").toObject().value("setpoint_c").toInt(), 16);
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 16);
    const std::vector<std::uint8_t> sent = controller.TakeTraffic().first;
    const std::vector<std::uint8_t> frames{'#',  0x40, 1, 1, 50,   0,    0x40, 1, 2, 16, 0,
                                           0x40, 1,    3, 1, 0,    0x40, 1,    4, 5, 0,  0x40,
                                           1,    5,    2, 0, 0x40, 2,    1,    3, 0, '#'};
    EXPECT_NE(std::search(sent.begin(), sent.end(), frames.begin(), frames.end()), sent.end());

    // Published retained while the monitor listens: it arrives with its flag, and is refused.
    ASSERT_EQ(
        Publish(broker, "ovladani/strop/set", CommandNow("r1", R"("setpoint_c": 10)"), retained),
        0);
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return watcher.On("ovladani/strop/set/result").size() >= 2; }));
    EXPECT_EQ(watcher.On("ovladani/strop/set/result")[1].payload,
              R"({"id":"r1","reason":"retained: a command left on the broker never runs",)"
              R"("settings":null,"status":"refused"})");

    const Publication viewer{.user = TestBroker::Viewer, .password = TestBroker::ViewerPassword};
    EXPECT_EQ(
        Publish(broker, "ovladani/strop/set", CommandNow("v1", R"("setpoint_c": 30)"), viewer),
        MQTT_RC_NOT_AUTHORIZED);

    constexpr int Flood = 300;
    for (int i = 0; i < Flood; ++i)
        ASSERT_EQ(
            Publish(broker, "ovladani/strop/set", "no command " + QByteArray::number(i), office),
            0);
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return watcher.On("ovladani/strop/set/result").size() >= Flood + 2u; }));
    const std::size_t readings = watcher.On("ovladani/strop/reading").size();
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return watcher.On("ovladani/strop/reading").size() > readings; }));
    for (const std::uint8_t byte : controller.TakeTraffic().first)
        EXPECT_TRUE(byte == StatusRequest || byte == ReadingsRequest) << int{byte};
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 16);
    monitor.Stop();

    // Nothing ever answered the retained command or the viewer's: they never reached the monitor.
    for (const TestSubscriber::Message& result : watcher.On("ovladani/strop/set/result")) {
        const QString id = result.Json().value("id").toString();
        EXPECT_TRUE(id == "c1" || id == "r1" || id.isEmpty()) << id.toStdString();
    }
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(record.readAll()).split(u'\n');
    QStringList remoteLines;
    for (const QString& line : lines)
        if (line.contains(QLatin1String(",remote:"))) remoteLines << line.section(u',', 1);
    // Each with its command's id, and a refusal with its reason.
    EXPECT_EQ(remoteLines, (QStringList{"remote:applied?id=c1,,,,50,16,1,-5,2,3",
                                        "remote:refused?id=r1&reason=retained%3A%20a%20command%20"
                                        "left%20on%20the%20broker%20never%20runs,,,,,,,,,"}));
    const QStringList err = monitor.ErrLines();
    EXPECT_EQ(Count(err, "command c1 applied: setpoint_c from 20 to 16"), 1);
    EXPECT_GE(Count(err, "no command"), 1);
    EXPECT_LE(Count(err, "no command"), 2);
}

// A script that publishes the pour's forecast on pocasi/strop without pause, as the shipped
// access list lets it: a valid forecast of nearly a megabyte (a point a minute for two weeks), up
// to `perSecond` a second, from its own thread until it is destroyed.
class ForecastFlood {
  public:
    ForecastFlood(const TestBroker& broker, int perSecond) : perSecond_(perSecond) {
        const QDateTime from = QDateTime::currentDateTime().addSecs(-3600).toOffsetFromUtc(3600);
        payload_ = "[";
        for (int minute = 0; payload_.size() < 1'000'000; ++minute)
            payload_ += QStringLiteral(R"(%1{"time": "%2", "ambient_c": -5})")
                            .arg(minute > 0 ? "," : "")
                            .arg(from.addSecs(60LL * minute).toString(Qt::ISODate))
                            .toUtf8();
        payload_ += "]";
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, nullptr);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(client_, TestBroker::Forecaster, TestBroker::ForecasterPassword);
        EXPECT_EQ(mosquitto_connect(client_, "127.0.0.1", broker.Port(), 5), MOSQ_ERR_SUCCESS);
        mosquitto_loop_start(client_);
        thread_ = std::thread([this] { Run(); });
    }
    ~ForecastFlood() {
        stopping_ = true;
        thread_.join();
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    int Sent() const { return sent_; }

  private:
    void Run() {
        QElapsedTimer timer;
        timer.start();
        while (!stopping_) {
            if (sent_ * 1000LL < timer.elapsed() * perSecond_ &&
                mosquitto_publish(client_, nullptr, "pocasi/strop",
                                  static_cast<int>(payload_.size()), payload_.constData(), 0,
                                  false) == MOSQ_ERR_SUCCESS)
                ++sent_;
            std::this_thread::sleep_for(5ms);
        }
    }

    int perSecond_;
    QByteArray payload_;
    mosquitto* client_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// A forecast published without pause costs the monitor one read in a while: the polls go on at
// their period, and a command sent in the flood is answered as in a quiet night.
TEST(MonitorProgramTest, PollsAndCommandsGoOnThroughAForecastFlood) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber watcher(broker, {"ovladani/strop/reading", "ovladani/strop/set/result"});
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(
        folder, broker,
        PlanToApply().replace(
            QStringLiteral("mode = \"apply\""),
            QStringLiteral("mode = \"propose\"\nforecast_topic = \"pocasi/strop\"")) +
            QStringLiteral("[remote]\nenabled = true\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv"), "--period", "5"},
                       environment);
    ASSERT_TRUE(monitor.WaitFor("taking commands from the office on ovladani/strop/set", 10s));
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !watcher.On("ovladani/strop/reading").empty(); }));

    const ForecastFlood flood(broker, 100);
    ASSERT_TRUE(monitor.WaitFor("the forecast on pocasi/strop is taken", 15s))
        << monitor.ErrLines().join(u'\n').toStdString();
    // Through three periods of flood: the longest wait for a reading, and for the command's
    // answer.
    const Publication office{.user = TestBroker::Office, .password = TestBroker::OfficePassword};
    QElapsedTimer flooded;
    flooded.start();
    std::size_t readings = watcher.On("ovladani/strop/reading").size();
    qint64 lastReading = 0;
    qint64 longestGap = 0;
    std::optional<qint64> commanded;
    std::optional<qint64> answered;
    while (flooded.elapsed() < 16'000) {
        QTest::qWait(50);
        const qint64 now = flooded.elapsed();
        if (const std::size_t seen = watcher.On("ovladani/strop/reading").size(); seen > readings) {
            readings = seen;
            lastReading = now;
        }
        longestGap = std::max(longestGap, now - lastReading);
        if (!commanded && now > 3000) {
            commanded = now;
            ASSERT_EQ(Publish(broker, "ovladani/strop/set", CommandNow("f1", R"("setpoint_c": 16)"),
                              office),
                      0);
        }
        if (commanded && !answered && !watcher.On("ovladani/strop/set/result").empty())
            answered = now;
    }
    EXPECT_GE(flood.Sent(), 1000);
    EXPECT_LE(longestGap, 7500);
    ASSERT_TRUE(answered);
    EXPECT_LE(*answered - *commanded, 6000);
    EXPECT_EQ(watcher.On("ovladani/strop/set/result")[0].Json().value("status").toString(),
              "applied")
        << watcher.On("ovladani/strop/set/result")[0].payload.toStdString();
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 16);
    monitor.Stop();
    EXPECT_LE(Count(monitor.ErrLines(), "pocasi/strop"), 2)
        << monitor.ErrLines().join(u'\n').toStdString();
}

// The site's outdoor sensor on the broker, as the simulator publishes it: the monitor says once
// that the plan takes it and records its air beside the readings, signed, as the planner reads
// it back; a message that is no air is said in one line and passed over.
TEST(MonitorProgramTest, TheSitesAirSensorGoesIntoTheRecord) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(
        folder, broker,
        PlanToApply().replace(
            QStringLiteral("mode = \"apply\""),
            QStringLiteral("mode = \"propose\"\nair_topic = \"zigbee2mqtt/venku\"")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    const QString record = folder.filePath("strop.csv");
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", record, "--period", "5"},
                       environment);
    ASSERT_TRUE(monitor.WaitFor("watching pour", 10s));
    qputenv("OVLADANI_MQTT_PASSWORD", TestBroker::SensorPassword);
    const QString url = broker.Url().replace(QStringLiteral("mqtt://"),
                                             QStringLiteral("mqtt://%1@").arg(TestBroker::Sensor));
    {
        const AirPublisher sensor(
            url.toStdString(), "zigbee2mqtt/venku",
            [&controller] { return controller.Air().value_or(99) - 10; }, 200ms);
        ASSERT_TRUE(monitor.WaitFor("the air sensor on zigbee2mqtt/venku reads -6.5 °C", 15s))
            << monitor.ErrLines().join(u'\n').toStdString();
    }
    const Publication sensor{.user = TestBroker::Sensor, .password = TestBroker::SensorPassword};
    EXPECT_EQ(Publish(broker, "zigbee2mqtt/venku", "{\"temperature\": \"\x1b[2Jwarm\"}", sensor),
              0);
    EXPECT_TRUE(
        monitor.WaitFor(R"(zigbee2mqtt/venku: "{"temperature": "\x1b[2Jwarm"}" holds no air)", 10s))
        << monitor.ErrLines().join(u'\n').toStdString();
    qunsetenv("OVLADANI_MQTT_PASSWORD");
    QElapsedTimer timer;
    timer.start();
    std::vector<double> air;
    while (air.empty() && timer.elapsed() < 15000) {
        QTest::qWait(200);
        CuringRecordReader reader([](const CuringRecord&) {});
        reader.OnAir([&air](qint64, double celsius) { air.push_back(celsius); });
        QString error;
        air.clear();
        ReadCuringRecord(record, reader, &error);
    }
    ASSERT_FALSE(air.empty());
    EXPECT_EQ(air.front(), -6.5);
    monitor.Stop();
    EXPECT_EQ(Count(monitor.ErrLines(), "the air sensor on zigbee2mqtt/venku reads"), 1);
}

// The monitor publishes what it stores; killed, its last will tells the office it is offline.
TEST(MonitorProgramTest, PublishesToTheBrokerAndItsWillSaysOfflineWhenKilled) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#"});
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(folder, broker);
    // A record that left an alarm raised: the office learns of it at once.
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("2026-12-15T06:00:00+01:00,alarm-raised:concrete-hot,70,3,0,,,,,,\n");
    record.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv")},
                       environment);
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/reading").empty(); }));
    const QJsonObject status = office.On("ovladani/strop/reading").front().Json();
    EXPECT_EQ(status.value("kind").toString(), "status");
    EXPECT_EQ(status.value("setpoint_c").toInt(), 20);
    EXPECT_EQ(office.On("ovladani/strop/availability").back().payload, "online");
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/alarm").empty(); }));
    EXPECT_EQ(office.On("ovladani/strop/alarm")
                  .front()
                  .Json()
                  .value("concrete-hot")
                  .toObject()
                  .value("since")
                  .toString(),
              "2026-12-15T06:00:00+01:00");

    monitor.Stop(SIGKILL);
    EXPECT_TRUE(TestSubscriber::WaitUntil(
        [&] { return office.On("ovladani/strop/availability").back().payload == "offline"; }));
    // The will is retained: an office tool that comes later learns it too.
    TestSubscriber later(broker, {"ovladani/strop/availability"});
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return !later.On("ovladani/strop/availability").empty(); }));
    EXPECT_EQ(later.On("ovladani/strop/availability").back().payload, "offline");
    EXPECT_TRUE(later.On("ovladani/strop/availability").back().retained);
}

// The office learns the pour from its file at the connection, and with a calibration the strength
// after each reading, the record's earlier days counted.
TEST(MonitorProgramTest, DescribesThePourAndPublishesTheStrengthItsRecordReached) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#"});
    QTemporaryDir folder;
    QFile pour(folder.filePath("strop.toml"));
    ASSERT_TRUE(pour.open(QIODevice::WriteOnly));
    pour.write(QStringLiteral("[pour]\nname = \"strop\"\nsite = \"Brno, Údolní 5\"\n"
                              "element = \"strop 2.NP\"\nplaced = 2026-12-14T08:00:00+01:00\n"
                              "[limits]\nmin_concrete_c = 6\nmax_concrete_c = 40\n"
                              "max_cooling_c_per_h = 2.5\n"
                              "[strength]\npoints = [[250, 5.1], [500, 9.8], [1000, 14.5], "
                              "[2000, 20.4]]\ntarget_mpa = 5\n"
                              "[mqtt]\nurl = \"%1\"\nuser = \"%2\"\n")
                   .arg(broker.Url(), TestBroker::Publisher)
                   .toUtf8());
    pour.close();
    // Ten hours at 20 °C: 300 °C·h, 6.0 MPa on the calibration's curve.
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    const QDateTime placed(QDate(2026, 12, 14), QTime(8, 0), QTimeZone(3600));
    for (int minute = 0; minute <= 600; minute += 10)
        record.write(QStringLiteral("%1,poll,20,5,0,,,,,,\n")
                         .arg(placed.addSecs(60 * minute).toString(Qt::ISODate))
                         .toUtf8());
    record.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour.fileName(), "--port",
                        QString::fromStdString(controller.SlavePath()), "--log", record.fileName()},
                       environment);
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/strength").empty(); }));

    ASSERT_FALSE(office.On("ovladani/strop/pour").empty());
    const TestSubscriber::Message description = office.On("ovladani/strop/pour").front();
    EXPECT_EQ(description.Json(),
              QJsonDocument::fromJson(R"({"name": "strop", "site": "Brno, Údolní 5",
                  "element": "strop 2.NP", "placed": "2026-12-14T08:00:00+01:00",
                  "limits": {"min_concrete_c": 6, "max_concrete_c": 40, "max_cooling_c_per_h": 2.5},
                  "strength": {"target_mpa": 5, "strip_mpa": null},
                  "takes_commands": false, "plans": false})")
                  .object());

    const QJsonObject reached = office.On("ovladani/strop/strength").front().Json();
    EXPECT_EQ(reached.value("time"),
              office.On("ovladani/strop/reading").front().Json().value("time"));
    EXPECT_GT(reached.value("strength_mpa").toDouble(), 5.5);
    EXPECT_EQ(reached.value("target_reached").toString().left(11), "2026-12-14T");
    EXPECT_EQ(reached.value("beyond_calibration"), false);
    for (const char* key : {"strip_reached", "target_expected", "strip_expected"})
        EXPECT_TRUE(reached.value(key).isNull()) << key;

    // Both wait, retained, for an office that comes later.
    TestSubscriber later(broker, {"ovladani/strop/pour", "ovladani/strop/strength"});
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return later.All().size() >= 2; }));
    for (const TestSubscriber::Message& message : later.All())
        EXPECT_TRUE(message.retained) << message.topic.toStdString();
}

// A reading is written to the record before it is published, so that the journal's point passes
// it: stopped and started again, the monitor publishes nothing twice.
TEST(MonitorProgramTest, AStopAndAStartPublishNoReadingTwice) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/strop/reading"});
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    const QStringList arguments{"--config", WriteBrokerPour(folder, broker),
                                "--port",   QString::fromStdString(controller.SlavePath()),
                                "--log",    folder.filePath("strop.csv")};
    for (std::size_t run = 1; run <= 3; ++run) {
        MonitorRun monitor(arguments, environment);
        ASSERT_TRUE(TestSubscriber::WaitUntil(
            [&] { return office.On("ovladani/strop/reading").size() >= run; }));
        QTest::qWait(300);  // time for a reading sent again
        monitor.Stop();
    }
    std::vector<QString> times;
    for (const TestSubscriber::Message& message : office.On("ovladani/strop/reading"))
        times.push_back(message.Json().value("time").toString());
    EXPECT_EQ(times.size(), 3u) << testing::PrintToString(times);
}

// The broker away and the monitor killed: started again, the monitor publishes from the record
// what the broker never acknowledged, in order, before anything new.
TEST(MonitorProgramTest, AfterAKillTheRestOfTheRecordReachesTheBroker) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/strop/reading"});
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    const QString pour = WriteBrokerPour(folder, broker);
    const QStringList arguments{
        "--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
        "--period", "5",  "--log",  record};
    {
        MonitorRun first(arguments, environment);
        ASSERT_TRUE(TestSubscriber::WaitUntil(
            [&] { return !office.On("ovladani/strop/reading").empty(); }));
        broker.Kill();
        // Two polls stored while the broker is away.
        ASSERT_TRUE(TestSubscriber::WaitUntil(
            [&] { return ReadRecord(record).records.size() >= 3; }, 15000));
        first.Stop(SIGKILL);
    }
    std::vector<QString> stored;
    for (const CuringRecord& reading : ReadRecord(record).records)
        stored.push_back(reading.timeText.ToString());
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return office.Subscriptions() >= 2; }));
    MonitorRun second(arguments, environment);
    // Repeats (QoS 1) are dropped by time, as a consumer does.
    const auto received = [&office] {
        std::vector<QString> times;
        for (const auto& message : office.On("ovladani/strop/reading")) {
            const QString time = message.Json().value("time").toString();
            if (std::find(times.begin(), times.end(), time) == times.end()) times.push_back(time);
        }
        return times;
    };
    // The first run's readings, then the second run's status read.
    EXPECT_TRUE(TestSubscriber::WaitUntil([&] { return received().size() >= stored.size() + 1; }));
    second.Stop();
    const std::vector<QString> times = received();
    ASSERT_GE(times.size(), stored.size() + 1) << testing::PrintToString(times);
    EXPECT_EQ(std::vector<QString>(times.begin(), times.begin() + stored.size()), stored);
}

struct UsageCase {
    QStringList arguments;
    const char* err;
    friend void PrintTo(const UsageCase& c, std::ostream* out) {
        *out << c.arguments.join(u' ').toStdString();
    }
};

class MonitorUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(MonitorUsageTest, EndsWithStatus2AndOneLine) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("STATE_DIRECTORY");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OVLADANI_MONITOR_EXECUTABLE), GetParam().arguments);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, MonitorUsageTest,
    testing::Values(
        UsageCase{{"--port", "/dev/null"},
                  "ovladani-monitor: no record: give [monitor] record in the pour file or --log "
                  "FILE.\n"},
        UsageCase{{"--log", "r.csv", "--period", "4"},
                  "ovladani-monitor: --period takes 5 to 3600 seconds, not '4'.\n"},
        UsageCase{{"--log", "r.csv", "--name", "a/b"},
                  "ovladani-monitor: --name takes 1 to 64 of the letters A to Z, a to z, the "
                  "digits, '-' and '_', not 'a/b'.\n"},
        UsageCase{{"--config", "/nonexistent.toml"},
                  "ovladani-monitor: /nonexistent.toml: No such file or directory\n"},
        UsageCase{{"extra"}, "ovladani-monitor: Unexpected argument 'extra'.\n"},
        UsageCase{{"--forget", "--name", "strop"},
                  "ovladani-monitor: --forget needs the broker: --mqtt URL or [mqtt] url in the "
                  "pour file.\n"},
        UsageCase{{"--log", "r.csv", "--mqtt", "http://broker"},
                  "ovladani-monitor: --mqtt: \"http://broker\" is not mqtt://HOST[:PORT] or "
                  "mqtts://HOST[:PORT]\n"}));

// Under systemd the record goes into the state directory, named after the pour.
TEST(MonitorProgramTest, TheRecordGoesIntoTheStateDirectory) {
    SimulatedController controller;
    StartSite(controller);
    QTemporaryDir state;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STATE_DIRECTORY", state.path());
    MonitorRun monitor(
        {"--port", QString::fromStdString(controller.SlavePath()), "--name", "deska"}, environment);
    ASSERT_TRUE(monitor.WaitFor("record " + state.filePath("deska.csv"), 5s));
    QElapsedTimer timer;
    timer.start();
    while (ReadRecord(state.filePath("deska.csv")).records.empty() && timer.elapsed() < 5000)
        QTest::qWait(50);
    monitor.Stop();
    EXPECT_EQ(ReadRecord(state.filePath("deska.csv")).records.size(), 1u);
}

// A record deleted under the monitor: its log says so once, in its own language, and the next
// reading starts a new file of that name.
TEST(MonitorProgramTest, ARecordDeletedUnderItIsSaidInTheLogsLanguage) {
    SimulatedController controller;
    StartSite(controller);
    QTemporaryDir folder;
    const QString record = folder.filePath("strop.csv");
    MonitorRun monitor({"--port", QString::fromStdString(controller.SlavePath()), "--period", "5",
                        "--log", record});
    QElapsedTimer timer;
    timer.start();
    while (!(QFile::exists(record) && !ReadRecord(record).records.empty()) &&
           timer.elapsed() < 5000)
        QTest::qWait(50);
    ASSERT_TRUE(QFile::remove(record));
    ASSERT_TRUE(monitor.WaitFor("going on in a new file", 10s));
    monitor.Stop();
    const QStringList err = monitor.ErrLines();
    EXPECT_EQ(Count(err, "the record " + record +
                             " was deleted, replaced or cut short; going on "
                             "in a new file of that name"),
              1)
        << err.join(u'\n').toStdString();
    EXPECT_EQ(Count(err, "Záznam"), 0) << err.join(u'\n').toStdString();
    EXPECT_EQ(ReadRecord(record).records.size(), 1u);
}

struct ForgetRun {
    int status;
    QStringList out;
    QString err;
};

ForgetRun Forget(const QString& pour, const QStringList& more = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(OVLADANI_MONITOR_EXECUTABLE),
                  QStringList{"--forget", "--config", pour} + more);
    EXPECT_TRUE(process.waitForFinished(20000));
    return {process.exitCode(),
            QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n'),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// The pour's monitor run once until it has published its state, and stopped: what a finished
// pour leaves on the broker.
void PublishOnceAndStop(const SimulatedController& controller, const TestBroker& broker,
                        const QString& pour, const QString& record) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    TestSubscriber office(broker, {"ovladani/#"});
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", record},
                       environment);
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/state").empty(); }));
    monitor.Stop();
}

// A finished pour forgotten: its retained messages and discovery entries are gone from the
// broker and named, another pour's stay, and a second run finds nothing.
TEST(MonitorProgramTest, ForgetClearsThePoursRetainedMessagesAndNamesThem) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(folder, broker);
    PublishOnceAndStop(controller, broker, pour, folder.filePath("strop.csv"));
    ASSERT_TRUE(PublishRetained(broker, "ovladani/strop/extra", "left by a script"));
    ASSERT_TRUE(PublishRetained(broker, "homeassistant/sensor/ovladani_deska/beton/config", "{}"));

    const auto forget = [&] {
        const ForgetRun run = Forget(pour);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return run.out;
    };
    const QStringList said = forget();
    ASSERT_FALSE(said.isEmpty());
    EXPECT_TRUE(said[0].startsWith("cleared ")) << said.join(u'\n').toStdString();
    EXPECT_TRUE(said[0].endsWith(" retained messages of pour strop on 127.0.0.1"));
    for (const char* topic :
         {"ovladani/strop/state", "ovladani/strop/availability", "ovladani/strop/alarm",
          "ovladani/strop/extra", "homeassistant/sensor/ovladani_strop/concrete/config",
          "homeassistant/binary_sensor/ovladani_strop/concrete_cold/config"})
        EXPECT_TRUE(said.contains(QStringLiteral("  ") + topic)) << topic;
    EXPECT_EQ(said[0], QStringLiteral("cleared %1 retained messages of pour strop on 127.0.0.1")
                           .arg(said.size() - 2));  // the topics, and the end of the last line

    TestSubscriber later(broker, {"ovladani/#", "homeassistant/#"});
    QTest::qWait(500);
    std::vector<QString> left;
    for (const TestSubscriber::Message& message : later.All()) left.push_back(message.topic);
    EXPECT_EQ(left, std::vector<QString>{"homeassistant/sensor/ovladani_deska/beton/config"});

    EXPECT_EQ(forget(), QStringList({"nothing of pour strop was retained on 127.0.0.1", ""}));
}

// A command sent while the monitor restarts waits on the broker, and is answered when it is back.
TEST(MonitorProgramTest, ACommandSentWhileTheMonitorRestartsIsAnswered) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber watcher(broker, {"ovladani/strop/set/result/#", "ovladani/strop/availability"});
    QTemporaryDir folder;
    const QString pour =
        WriteBrokerPour(folder, broker, QStringLiteral("[remote]\nenabled = true\n"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    const QStringList arguments{"--config", pour,
                                "--port",   QString::fromStdString(controller.SlavePath()),
                                "--log",    folder.filePath("strop.csv"),
                                "--period", "5"};
    {
        MonitorRun monitor(arguments, environment);
        // Online once its subscription, made before, stands on the broker.
        ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
            const auto said = watcher.On("ovladani/strop/availability");
            return !said.empty() && said.back().payload == "online";
        }));
        monitor.Stop();
    }
    const Publication office{.user = TestBroker::Office,
                             .password = TestBroker::OfficePassword,
                             .responseTopic = "ovladani/strop/set/result/office-1",
                             .correlation = "k-1"};
    const int sent =
        Publish(broker, "ovladani/strop/set", CommandNow("restart", R"("setpoint_c": 16)"), office);
    ASSERT_TRUE(sent >= 0 && sent < 0x80) << sent;
    MonitorRun again(arguments, environment);
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return !watcher.On("ovladani/strop/set/result/office-1").empty(); }, 20000));
    const QJsonObject answer = watcher.On("ovladani/strop/set/result/office-1")[0].Json();
    EXPECT_EQ(answer.value("id").toString(), "restart");
    EXPECT_EQ(answer.value("status").toString(), "applied");
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 16);
}

// A pour whose monitor runs is not forgotten by mistake: refused with one line, unless forced.
TEST(MonitorProgramTest, ForgetRefusesAPourThatIsOnlineUnlessForced) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(folder, broker);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    TestSubscriber office(broker, {"ovladani/#"});
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv")},
                       environment);
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/state").empty(); }));
    const ForgetRun refused = Forget(pour);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "ovladani-monitor: pour strop is online on 127.0.0.1: its monitor (or a window) "
              "runs; stop it, or give --force to forget it all the same\n");
    const ForgetRun forced = Forget(pour, {"--force"});
    EXPECT_EQ(forced.status, 0) << forced.err.toStdString();
    EXPECT_TRUE(forced.out.contains("  ovladani/strop/availability"))
        << forced.out.join(u'\n').toStdString();
    monitor.Stop();
}

// Under the shipped access list a site may not clear a command left retained on its set topic:
// the rest is cleared and named all the same, and the refusal is named at the end, status 1.
TEST(MonitorProgramTest, ForgetGoesOnPastATopicItMayNotClearAndNamesIt) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker(TestBroker::Access::Shipped);
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(folder, broker);
    PublishOnceAndStop(controller, broker, pour, folder.filePath("strop.csv"));
    // Taken, whether or not anyone listens (0x10).
    const int left = Publish(
        broker, "ovladani/strop/set", R"({"id":"left"})",
        {.user = TestBroker::Office, .password = TestBroker::OfficePassword, .retain = true});
    ASSERT_TRUE(left >= 0 && left < 0x80) << left;
    const ForgetRun run = Forget(pour);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.contains("  ovladani/strop/state")) << run.out.join(u'\n').toStdString();
    EXPECT_FALSE(run.out.contains("  ovladani/strop/set"));
    EXPECT_EQ(run.err,
              "ovladani-monitor: the broker refuses to clear ovladani/strop/set: Not authorized\n");
}

// A broker that is not there: one line that says where and why, status 1.
TEST(MonitorProgramTest, ForgetWithoutABrokerSaysWhyAndFails) {
    const int port = FreeLoopbackPort();
    QProcess process;
    process.start(
        QStringLiteral(OVLADANI_MONITOR_EXECUTABLE),
        {"--forget", "--name", "strop", "--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(process.readAllStandardError()),
              QStringLiteral("ovladani-monitor: cannot connect to 127.0.0.1 port %1 - Connection "
                             "refused\n")
                  .arg(port));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// The office switches heating off while the concrete is at its minimum: with the plan in "apply"
// the monitor allows it again at once and records why; a command with "force" is a person's own
// act, and stays.
TEST(MonitorProgramTest, HeatingOffInFrostIsUndoneUnlessForced) {
    SimulatedController controller;
    controller.SetSettings({.power = 50,
                            .setpoint = 20,
                            .heatingAllowed = 1,
                            .noHeatLimit = 5,
                            .hysteresis = 2,
                            .illumination = 3});
    controller.SetReadings({4, 0, 0, 0});  // no model: the concrete stays at 4 °C
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber watcher(broker, {"ovladani/strop/set/result"});
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(
        folder, broker, QStringLiteral("[remote]\nenabled = true\n") + PlanToApply());
    const Publication office{.user = TestBroker::Office, .password = TestBroker::OfficePassword};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv"), "--period", "5"},
                       environment);
    ASSERT_TRUE(monitor.WaitFor("taking commands from the office", 10s));
    ASSERT_TRUE(monitor.WaitFor("alarm raised: concrete-cold", 15s))
        << monitor.ErrLines().join("\n").toStdString();

    ASSERT_EQ(
        Publish(broker, "ovladani/strop/set", CommandNow("off", R"("heating_allowed": 0)"), office),
        0);
    ASSERT_TRUE(monitor.WaitFor("heating allowed again", 10s))
        << monitor.ErrLines().join("\n").toStdString();
    EXPECT_EQ(controller.Snapshot().settings.heatingAllowed, 1);

    ASSERT_EQ(Publish(broker, "ovladani/strop/set",
                      CommandNow("forced", R"("heating_allowed": 0, "force": true)"), office),
              0);
    ASSERT_TRUE(monitor.WaitFor("command forced applied (forced)", 10s))
        << monitor.ErrLines().join("\n").toStdString();
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return watcher.On("ovladani/strop/set/result").size() >= 2; }));
    EXPECT_TRUE(watcher.On("ovladani/strop/set/result")[1].Json().value("forced").toBool());
    QTest::qWait(6000);  // a poll at least, while the concrete stays cold
    EXPECT_EQ(controller.Snapshot().settings.heatingAllowed, 0);
    monitor.Stop();
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    EXPECT_EQ(text.count(",plan:protected,"), 1) << text.toStdString();
    EXPECT_EQ(text.count(",remote:forced?id=forced,"), 1) << text.toStdString();
}

// A person acknowledges an alarm raised now: the record keeps who, the alarm topic says it with
// the alarm still raised, and an alarm that is not raised cannot be acknowledged.
TEST(MonitorProgramTest, AnAlarmAcknowledgedSaysWhoAndStaysRaised) {
    SimulatedController controller;
    controller.SetReadings({4, 0, 0, 0});  // no model: the concrete stays at 4 °C
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber watcher(broker, {"ovladani/strop/#"});
    QTemporaryDir folder;
    const QString pour =
        WriteBrokerPour(folder, broker, QStringLiteral("[remote]\nenabled = true\n"));
    const Publication office{.user = TestBroker::Office, .password = TestBroker::OfficePassword};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv"), "--period", "5"},
                       environment);
    ASSERT_TRUE(monitor.WaitFor("taking commands from the office", 10s));
    ASSERT_TRUE(monitor.WaitFor("alarm raised: concrete-cold", 15s))
        << monitor.ErrLines().join("\n").toStdString();

    ASSERT_EQ(Publish(broker, "ovladani/strop/set",
                      CommandNow("a1", R"("ack": "concrete-hot", "by": "novak")"), office),
              0);
    ASSERT_EQ(Publish(broker, "ovladani/strop/set",
                      CommandNow("a2", R"("ack": "concrete-cold", "by": "novak")"), office),
              0);
    ASSERT_TRUE(
        monitor.WaitFor("command a2 from novak applied: alarm concrete-cold acknowledged", 10s))
        << monitor.ErrLines().join("\n").toStdString();
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
        const auto alarms = watcher.On("ovladani/strop/alarm");
        return !alarms.empty() &&
               alarms.back().Json().value("concrete-cold").toObject().contains("acknowledged");
    }));
    const QJsonObject cold =
        watcher.On("ovladani/strop/alarm").back().Json().value("concrete-cold").toObject();
    EXPECT_TRUE(cold.contains("since"));
    EXPECT_EQ(cold.value("acknowledged").toObject().value("by").toString(), "novak");
    const auto answers = watcher.On("ovladani/strop/set/result");
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(answers[0].Json().value("reason").toString(),
              "ack: alarm concrete-hot is not raised");
    monitor.Stop();
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    EXPECT_EQ(text.count(",alarm-acknowledged:concrete-cold?by=novak,"), 1) << text.toStdString();
    // Still raised for whoever reads the record: no line cleared it.
    EXPECT_EQ(text.count(",alarm-cleared:"), 0);

    // Started again on its record, the monitor says the alarm is still in novak's hands.
    const std::size_t before = watcher.On("ovladani/strop/alarm").size();
    MonitorRun again({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                      "--log", folder.filePath("strop.csv"), "--period", "5"},
                     environment);
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return watcher.On("ovladani/strop/alarm").size() > before; }));
    EXPECT_EQ(watcher.On("ovladani/strop/alarm")[before]
                  .Json()
                  .value("concrete-cold")
                  .toObject()
                  .value("acknowledged")
                  .toObject()
                  .value("by")
                  .toString(),
              "novak");
}

// A monitor whose pour has a plan publishes it, retained, from its first status read on; with
// too little record it holds the site's setting and says why.
TEST(MonitorProgramTest, PublishesThePlanItMakes) {
    SimulatedController controller;
    StartSite(controller);
    TestBroker broker;
    TestSubscriber watcher(broker, {"ovladani/strop/plan"});
    QTemporaryDir folder;
    const QString pour = WriteBrokerPour(folder, broker, PlanToApply());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(PasswordVariableName, TestBroker::PublisherPassword);
    MonitorRun monitor({"--config", pour, "--port", QString::fromStdString(controller.SlavePath()),
                        "--log", folder.filePath("strop.csv")},
                       environment);
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
        const auto plans = watcher.On("ovladani/strop/plan");
        return !plans.empty() && plans.back().Json().value("setpoint_c").toInt() == 20;
    }));
    const TestSubscriber::Message plan = watcher.On("ovladani/strop/plan").back();
    EXPECT_EQ(plan.Json().value("target_mpa").toDouble(), 9);
    EXPECT_TRUE(plan.Json().contains("suspended_since"));
    EXPECT_TRUE(plan.Json().value("suspended_since").isNull());
    EXPECT_TRUE(plan.Json().value("reason").toString().startsWith(
        "holding the present setting: the record holds"))
        << plan.payload.toStdString();
    monitor.Stop();
    // Holding sends nothing, and says only why it holds, once for each reason.
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 20);
    const QStringList said = monitor.ErrLines().filter("ovladani-monitor:");
    QStringList holding = said.filter("ovladani-monitor: plan: holding the present setting");
    EXPECT_FALSE(holding.isEmpty()) << said.join("\n").toStdString();
    EXPECT_EQ(said.size(), holding.size() + 2) << said.join("\n").toStdString();
    EXPECT_EQ(holding.removeDuplicates(), 0) << said.join("\n").toStdString();
}

// --plan prints the plan from the record's lines up to --now: the model fitted from them, the
// strength reached, a setting for every hour to the deadline, and a plan that reaches the target
// for less energy than holding the present set point.
TEST(MonitorProgramTest, PlanPrintsThePlanFromTheRecordUpToNow) {
    QTemporaryDir folder;
    const QString pour = WritePlannedPour(folder, 48);
    const Outcome run =
        RunProgram(OVLADANI_MONITOR_EXECUTABLE,
                   {"--plan", "--config", pour, "--log", folder.filePath("strop.csv"), "--now",
                    "2026-12-16T18:00:00+01:00"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(plan.value("now").toString(), "2026-12-16T18:00:00+01:00");
    EXPECT_EQ(plan.value("by").toString(), "2026-12-18T08:00:00+01:00");
    EXPECT_EQ(plan.value("target_mpa").toDouble(), 20);
    EXPECT_TRUE(plan.value("feasible").toBool()) << run.out.toStdString();
    EXPECT_TRUE(plan.value("reason").isNull()) << run.out.toStdString();
    const QJsonArray steps = plan.value("steps").toArray();
    ASSERT_EQ(steps.size(), 38);
    EXPECT_EQ(steps[0].toObject().value("from").toString(), "2026-12-16T18:00:00+01:00");
    EXPECT_EQ(steps[37].toObject().value("from").toString(), "2026-12-18T07:00:00+01:00");
    EXPECT_EQ(plan.value("setpoint_c"), steps[0].toObject().value("setpoint_c"));
    EXPECT_LT(plan.value("energy_kwh").toDouble(), plan.value("energy_kwh_holding").toDouble());
    EXPECT_LE(QDateTime::fromString(plan.value("expected_reached").toString(), Qt::ISODate),
              QDateTime::fromString(plan.value("by").toString(), Qt::ISODate));
    // The forecast covers the next day only; the record gives the air before and after it.
    EXPECT_EQ(plan.value("ambient_source").toString(), "forecast+record");
    const QJsonObject model = plan.value("model").toObject();
    EXPECT_NEAR(model.value("loss_per_h").toDouble(), 0.2, 0.04);
    EXPECT_NEAR(model.value("heater_c_per_h_per_a").toDouble(), 0.5, 0.08);
    const double strength = plan.value("strength_now_mpa").toDouble();
    EXPECT_GT(strength, 10);
    EXPECT_LT(strength, 20);

    // The lines after --now count for nothing: the record cut there gives the same plan.
    QFile record(folder.filePath("strop.csv"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    QByteArray cut;
    for (const QByteArray& line : record.readAll().split('\n'))
        if (!line.startsWith("2026") || line.left(25) <= "2026-12-16T18:00:00+01:00")
            cut += line + '\n';
    record.close();
    QFile cutRecord(folder.filePath("cut.csv"));
    ASSERT_TRUE(cutRecord.open(QIODevice::WriteOnly));
    cutRecord.write(cut);
    cutRecord.close();
    const Outcome again =
        RunProgram(OVLADANI_MONITOR_EXECUTABLE,
                   {"--plan", "--config", pour, "--log", folder.filePath("cut.csv"), "--now",
                    "2026-12-16T18:00:00+01:00"});
    EXPECT_EQ(again.out, run.out);
}

// With a tariff --plan gives the plan's cost and holding's beside the energy; prices that cannot
// be read are one line and status 2.
TEST(MonitorProgramTest, PlanWithATariffGivesItsCost) {
    QTemporaryDir folder;
    const QString pour = WritePlannedPour(folder, 48);
    QFile file(pour);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[plan.tariff]\nlow_rate = 2.9\nhigh_rate = 5.1\nlow_hours = [[22, 6]]\n");
    file.close();
    const QStringList arguments{"--plan",
                                "--config",
                                pour,
                                "--log",
                                folder.filePath("strop.csv"),
                                "--now",
                                "2026-12-16T18:00:00+01:00"};
    const Outcome run = RunProgram(OVLADANI_MONITOR_EXECUTABLE, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(plan.value("currency").toString(), "CZK");
    const double energy = plan.value("energy_kwh").toDouble();
    EXPECT_GE(plan.value("cost").toDouble(), 2.9 * energy - 0.01);
    EXPECT_LE(plan.value("cost").toDouble(), 5.1 * energy + 0.01);
    EXPECT_LT(plan.value("cost").toDouble(), plan.value("cost_holding").toDouble());

    QFile prices(pour);
    ASSERT_TRUE(prices.open(QIODevice::ReadOnly));
    QByteArray text = prices.readAll();
    prices.close();
    text.replace("low_rate = 2.9\nhigh_rate = 5.1\nlow_hours = [[22, 6]]\n",
                 "prices = \"spot.csv\"\n");
    ASSERT_TRUE(prices.open(QIODevice::WriteOnly | QIODevice::Truncate));
    prices.write(text);
    prices.close();
    const Outcome missing = RunProgram(OVLADANI_MONITOR_EXECUTABLE, arguments);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.startsWith("ovladani-monitor: cannot read the prices " +
                                       folder.filePath("spot.csv")))
        << missing.err.toStdString();
    EXPECT_EQ(missing.err.count(u'\n'), 1);
}

// A new pour, whose monitor has not started yet: no failure, but a plan that says so.
TEST(MonitorProgramTest, PlanForANewPourSaysThereIsNoRecordYet) {
    QTemporaryDir folder;
    const QString pour = WritePlannedPour(folder, 4);
    const QString missing = folder.filePath("missing.csv");
    const Outcome run = RunProgram(
        OVLADANI_MONITOR_EXECUTABLE,
        {"--plan", "--config", pour, "--log", missing, "--now", "2026-12-14T22:00:00+01:00"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(plan.value("reason").toString(),
              "no record yet (" + missing +
                  "): the planner learns the pour from its readings, which the monitor keeps "
                  "from its start");
    EXPECT_TRUE(plan.value("setpoint_c").isNull());
}

// Too little record: the plan holds the present setting and says why.
TEST(MonitorProgramTest, PlanHoldsThePresentSettingUntilTheRecordIsEnough) {
    QTemporaryDir folder;
    const QString pour = WritePlannedPour(folder, 4);
    const Outcome run =
        RunProgram(OVLADANI_MONITOR_EXECUTABLE,
                   {"--plan", "--config", pour, "--log", folder.filePath("strop.csv"), "--now",
                    "2026-12-14T22:00:00+01:00"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonObject plan = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_EQ(plan.value("reason").toString(),
              "holding the present setting: the record holds 4.0 h of readings the fit can use; "
              "12 h are needed");
    EXPECT_EQ(plan.value("setpoint_c").toInt(), 20);
    EXPECT_EQ(plan.value("heating_allowed").toInt(), 1);
    EXPECT_TRUE(plan.value("model").isNull());
}

struct PlanUsage {
    const char* what;
    QStringList arguments;  // after --config and the pour file
    QString line;
};

// Whatever keeps the plan from being made ends with status 2 and one line.
TEST(MonitorProgramTest, PlanRefusesWhatItCannotPlanFromWithOneLine) {
    QTemporaryDir folder;
    const QString pour = WritePlannedPour(folder, 4);
    for (const PlanUsage& usage :
         {PlanUsage{
              "a moment without its offset",
              {"--plan", "--log", folder.filePath("strop.csv"), "--now", "2026-12-14T22:00:00"},
              "ovladani-monitor: --now takes a time with its offset, such as "
              "2026-12-15T22:00:00+01:00, not '2026-12-14T22:00:00'.\n"},
          PlanUsage{"--now alone",
                    {"--log", folder.filePath("strop.csv"), "--now", "2026-12-14T22:00:00+01:00"},
                    "ovladani-monitor: --now goes with --plan.\n"}}) {
        QStringList arguments{"--config", pour};
        arguments << usage.arguments;
        const Outcome run = RunProgram(OVLADANI_MONITOR_EXECUTABLE, arguments);
        EXPECT_EQ(run.exitCode, 2) << usage.what;
        EXPECT_EQ(run.err.section(u'\n', -2), usage.line.section(u'\n', -2)) << usage.what;
        EXPECT_TRUE(run.out.isEmpty()) << usage.what;
    }
}

}  // namespace
