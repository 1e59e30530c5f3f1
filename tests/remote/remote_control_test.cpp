// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/remote_control.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <mutex>

#include "controller/clock.h"
#include "controller/protocol.h"
#include "controller/values.h"
#include "curing/curing_record.h"
#include "link_fixture.h"
#include "monitor/monitor_loop.h"
#include "scripted_controller.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedDriver::Bytes;

const QDateTime Now(QDate(2026, 12, 15), QTime(22, 14, 5), QTimeZone(3600));
const QString ResultTopic = QStringLiteral("ovladani/strop/set/result");

// A line of the record as its reader takes it back: the act's kind and the command's details.
struct RecordLine {
    QString action;
    RecordSettings settings;
    ActDetails details;
};

// The monitor's loop and the commands' handling over a scripted controller, with the clock,
// the answers, the record and the log in the test's hands.
class RemoteControlTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        driver->answer = [this](std::span<const std::uint8_t> frame) {
            return controller.Answer(frame);
        };
        loop.emplace(MonitorLoop::Timing{.period = 1h, .exchange = {.timeLimit = 50ms}},
                     [this](const QString& line) { said.push_back(line); });
        QObject::connect(&*loop, &MonitorLoop::ReadingStored,
                         [this](const StoredReading& reading) { stored.push_back(reading); });
        loop->Start();
        ASSERT_TRUE(WaitUntil([this] { return stored.size() == 1; }, 5s));
        driver->written.clear();
        // A monitor that has run before: its memory of answered commands is there, if empty.
        QFile memory(MemoryPath());
        ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
        memory.close();
        Open();
    }
    void TearDown() override {
        remote.reset();
        bool stopped = false;
        loop->Stop([&stopped] { stopped = true; });
        EXPECT_TRUE(WaitUntil([&stopped] { return stopped; }, 5s));
        loop.reset();
        LinkFixture::TearDown();
    }
    // The commands' handling as a (re)started monitor has it.
    void Open() {
        remote.reset();
        QString error;
        std::optional<AnsweredCommands> answered =
            AnsweredCommands::Open(MemoryPath(), now, &error);
        ASSERT_TRUE(answered) << error.toStdString();
        remote = std::make_unique<RemoteControl>(
            RemoteSettings{true, 30s}, ResultTopic, std::move(*answered),
            RemoteControl::Hooks{
                .runOnLine = [this](LineWork work) { loop->RunOnLine(std::move(work)); },
                .answer = [this](const CommandAnswer& answer) { answers.push_back(answer); },
                .record =
                    [this](const QDateTime&, const QString& action,
                           const RecordSettings& settings) {
                        const std::vector<ActLine> acts =
                            ParseCuringRecord("2026-12-15T22:14:05+01:00," + action.toUtf8() +
                                              ",,,,,,,,,\n")
                                .reading.acts;
                        EXPECT_EQ(acts.size(), 1u) << action.toStdString();
                        if (acts.size() == 1)
                            records.push_back({acts[0].action, settings, acts[0].details});
                    },
                .say = [this](const QString& line) { said.push_back(line); },
                .now = [this] { return now; },
                .quiet = 300ms});
    }
    QString MemoryPath() const { return folder.filePath(QStringLiteral("strop.csv.commands")); }
    // Sends `payload` and waits for its answer.
    QJsonObject Command(const QByteArray& payload, bool retained = false) {
        const std::size_t before = answers.size();
        remote->Take({payload, retained});
        EXPECT_TRUE(WaitUntil([&] { return answers.size() > before; }, 5s));
        return answers.empty() ? QJsonObject()
                               : QJsonDocument::fromJson(answers.back().payload).object();
    }

    QTemporaryDir folder;
    ScriptedController controller;
    QDateTime now = Now;
    std::optional<MonitorLoop> loop;
    std::unique_ptr<RemoteControl> remote;
    std::vector<StoredReading> stored;
    std::vector<CommandAnswer> answers;
    std::vector<RecordLine> records;
    std::vector<QString> said;
};

// A change of settings reads the status, sends all six with only the named ones changed, reads
// the status again, and answers with what it read back; the record and the log say so.
TEST_F(RemoteControlTest, ASettingsChangeIsSentAsAWholeAndConfirmed) {
    const QJsonObject answer = Command(
        R"({"id": "b3f1c2", "time": "2026-12-15T22:14:00+01:00", "setpoint_c": 16,
            "no_heat_below_c": -8})");
    EXPECT_EQ(driver->written, (std::vector<Bytes>{{StatusRequest},
                                                   {ParameterWrite, 1, 1, 30, 0},
                                                   {ParameterWrite, 1, 2, 16, 0},
                                                   {ParameterWrite, 1, 3, 1, 0},
                                                   {ParameterWrite, 1, 4, 8, 0},
                                                   {ParameterWrite, 1, 5, 2, 0},
                                                   {ParameterWrite, 2, 1, 1, 0},
                                                   {StatusRequest}}));
    EXPECT_EQ(answer, QJsonDocument::fromJson(R"({"id": "b3f1c2", "status": "applied",
        "reason": null, "settings": {"power_pct": 30, "setpoint_c": 16, "heating_allowed": 1,
        "no_heat_below_c": -8, "hysteresis_c": 2, "illumination": 1}})")
                          .object());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, "remote:applied");
    EXPECT_EQ(records[0].details, (ActDetails{"b3f1c2", ""}));
    EXPECT_EQ(records[0].settings, (RecordSettings{30, 16, 1, -8, 2, 1}));
    EXPECT_EQ(said.back(),
              "command b3f1c2 applied: setpoint_c from 14 to 16, no_heat_below_c from -5 to -8");
    // The status read back is stored as one, with the settings now in force.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].settings, (ControllerSettings{30, 16, 1, 8, 2, 1}));
    EXPECT_FALSE(answers.back().responseTopic);
}

// A change that cannot take effect as the controller is set is applied and says so; a forced
// change is recorded as a person's own.
TEST_F(RemoteControlTest, TheAnswerWarnsOfASettingWithoutEffectAndMarksAForcedOne) {
    {
        const std::lock_guard lock(controller.mutex);
        controller.settings.HeatingEnabled = 0;
    }
    const QJsonObject raised =
        Command(R"({"id": "up", "time": "2026-12-15T22:14:00+01:00", "setpoint_c": 20})");
    EXPECT_EQ(raised.value("status").toString(), "applied");
    EXPECT_EQ(raised.value("warning").toString(),
              "heating is not allowed: the set point has no effect until it is");
    EXPECT_EQ(said.back().toStdString(),
              "command up applied: setpoint_c from 14 to 20; heating is not allowed: the set "
              "point has no effect until it is");

    const QJsonObject forced = Command(
        R"({"id": "off", "time": "2026-12-15T22:14:00+01:00", "illumination": 2, "force": true})");
    EXPECT_EQ(forced.value("status").toString(), "applied");
    EXPECT_TRUE(forced.value("forced").toBool());
    EXPECT_FALSE(forced.contains("warning"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].action, "remote:applied");
    EXPECT_EQ(records[1].action, "remote:forced");

    // Who sent it is in the record and the log.
    Command(R"({"id": "who", "time": "2026-12-15T22:14:00+01:00", "hysteresis_c": 3,
                "by": "novak"})");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].details, (ActDetails{"who", "", "novak"}));
    EXPECT_TRUE(said.back().startsWith("command who from novak applied: hysteresis_c from 2 to 3"))
        << said.back().toStdString();
}

struct Refused {
    const char* what;
    QByteArray payload;
    bool retained;
    QString reason;
    bool recorded;  // a command refused for what it holds; a payload that is none is not
};

class RefusedOnTheLineTest : public RemoteControlTest,
                             public testing::WithParamInterface<Refused> {};

// Whatever is refused sends nothing to the controller, and the answer names the rule.
TEST_P(RefusedOnTheLineTest, NothingReachesTheController) {
    const Refused& refused = GetParam();
    const QJsonObject answer = Command(refused.payload, refused.retained);
    EXPECT_TRUE(driver->written.empty());
    EXPECT_EQ(answer.value("status").toString(), "refused");
    EXPECT_EQ(answer.value("reason").toString(), refused.reason);
    EXPECT_TRUE(answer.value("settings").isNull());
    EXPECT_EQ(records.size(), refused.recorded ? 1u : 0u);
    if (refused.recorded) {
        EXPECT_EQ(records[0].action, "remote:refused");
        EXPECT_EQ(records[0].details, (ActDetails{"c1", refused.reason}));
        EXPECT_EQ(records[0].settings, RecordSettings{});
        EXPECT_EQ(answer.value("id").toString(), "c1");
    } else {
        EXPECT_TRUE(answer.value("id").isNull());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedOnTheLineTest,
    testing::Values(
        Refused{"retained",
                R"({"id": "c1", "time": "2026-12-15T22:14:00+01:00", "setpoint_c": 16})", true,
                "retained: a command left on the broker never runs", true},
        Refused{"too_old", R"({"id": "c1", "time": "2026-12-15T22:13:00+01:00", "setpoint_c": 16})",
                false, "time: 65 s old, more than 30 s", true},
        Refused{"ahead", R"({"id": "c1", "time": "2026-12-15T21:15:00Z", "setpoint_c": 16})", false,
                "time: 55 s ahead, more than 30 s", true},
        Refused{"off_the_step",
                R"({"id": "c1", "time": "2026-12-15T22:14:05+01:00", "setpoint_c": 15})", false,
                "setpoint_c: 0 to 30 in steps of 2 needed", true},
        Refused{"one_setting_wrong_refuses_all",
                R"({"id": "c1", "time": "2026-12-15T22:14:05+01:00", "power_pct": 50, "x": 1})",
                false, "unknown key x", true},
        Refused{"not_json", "setpoint_c=16", false, "not a JSON object", false},
        Refused{"no_id", R"({"time": "2026-12-15T22:14:05+01:00", "setpoint_c": 16})", false,
                "id: 1 to 64 printable ASCII characters needed", false}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.what; });

// QoS 1 may deliver a command twice, and a restart must not make it new: a repeat within the
// hour is answered with the first answer and not carried out again.
TEST_F(RemoteControlTest, ACommandDeliveredAgainRunsOnceEvenAcrossARestart) {
    const QByteArray command =
        R"({"id": "once", "time": "2026-12-15T22:14:05+01:00", "power_pct": 50})";
    // Twice at once: the copy waits for the first's answer.
    remote->Take({command, false});
    remote->Take({command, false});
    ASSERT_TRUE(WaitUntil([this] { return answers.size() == 2; }, 5s));
    EXPECT_EQ(answers[0].payload, answers[1].payload);
    EXPECT_EQ(driver->written.size(), 8u);

    now = now.addSecs(20);
    Open();
    Command(command);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2].payload, answers[0].payload);
    EXPECT_EQ(driver->written.size(), 8u);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(answers[2].payload).object().value("status"), "applied");
}

// An id used again for another command is no repeat: that delivery is refused with the reason,
// while the command waits and after it was answered, across a restart too, and the first keeps
// its answer.
TEST_F(RemoteControlTest, AnIdUsedAgainForAnotherCommandIsRefused) {
    const QByteArray first =
        R"({"id": "x1", "time": "2026-12-15T22:14:05+01:00", "power_pct": 50})";
    const QByteArray other =
        R"({"id": "x1", "time": "2026-12-15T22:14:05+01:00", "heating_allowed": 0})";
    remote->Take({first, false});
    remote->Take({other, false});
    ASSERT_TRUE(WaitUntil([this] { return answers.size() == 2; }, 5s));
    const auto status = [](const CommandAnswer& answer) {
        return QJsonDocument::fromJson(answer.payload).object().value("status").toString();
    };
    EXPECT_EQ(status(answers[0]), "refused");
    EXPECT_EQ(QJsonDocument::fromJson(answers[0].payload).object().value("reason").toString(),
              "id x1 was used for another command within the hour");
    EXPECT_EQ(status(answers[1]), "applied");
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted);
        if (restarted) Open();
        EXPECT_EQ(Command(other).value("status").toString(), "refused");
        EXPECT_EQ(Command(first).value("status").toString(), "applied");
    }
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(controller.settings.HeatingEnabled, 1);
}

// A memory of answered commands that was lost or damaged may have lost a command that ran before
// a restart: until a command made before the start is too old anyway, none runs, and the doubt
// is said once. A memory read whole lets such a command run.
TEST_F(RemoteControlTest, AfterAMemoryLostNoCommandMadeBeforeTheStartRuns) {
    const QByteArray ran = R"({"id": "ran", "time": "2026-12-15T22:14:05+01:00", "power_pct": 50})";
    Command(ran);
    ASSERT_EQ(driver->written.size(), 8u);
    const QByteArray kept = [this] {
        QFile memory(MemoryPath());
        EXPECT_TRUE(memory.open(QIODevice::ReadOnly));
        return memory.readAll();
    }();
    const struct {
        const char* what;
        std::optional<QByteArray> memory;  // none: deleted
        bool doubted;
    } cases[] = {
        {"whole", kept, false},
        {"deleted", std::nullopt, true},
        {"cut in half", kept.left(kept.size() / 2), true},
        {"overwritten", QByteArray("garbage\n{}\n"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(MemoryPath());
        if (c.memory) {
            QFile memory(MemoryPath());
            ASSERT_TRUE(memory.open(QIODevice::WriteOnly));
            memory.write(*c.memory);
        }
        now = Now.addSecs(10);
        said.clear();
        Open();
        EXPECT_EQ(said.size(), c.doubted ? 1u : 0u);
        driver->written.clear();
        // Made before the start, and not in a memory that was read whole.
        const QByteArray before =
            QStringLiteral(
                R"({"id": "before-%1", "time": "2026-12-15T22:14:08+01:00", "power_pct": 40})")
                .arg(QString::fromLatin1(c.what).replace(u' ', u'-'))
                .toUtf8();
        const QJsonObject answer = Command(before);
        EXPECT_EQ(answer.value("status").toString(), c.doubted ? "refused" : "applied");
        if (c.doubted) {
            EXPECT_TRUE(answer.value("reason").toString().startsWith("made before the monitor"));
            EXPECT_TRUE(driver->written.empty());
            // Made since the start: it runs.
            EXPECT_EQ(Command(R"({"id": "after", "time": "2026-12-15T22:14:15+01:00", )"
                              R"("power_pct": 40})")
                          .value("status")
                          .toString(),
                      "applied");
            QFile::remove(MemoryPath());
        }
    }
}

struct Failure {
    const char* what;
    int silentAtFrame;
    int ignoredSetpoint;
    QString reason;
    bool readBack;
    RecordSettings sent;
};

class FailedOnTheLineTest : public RemoteControlTest,
                            public testing::WithParamInterface<Failure> {};

// A controller that stops answering, or does not take what it acknowledged, fails the command
// with the step or the difference named.
TEST_P(FailedOnTheLineTest, TheAnswerSaysWhereItFailed) {
    const Failure& failure = GetParam();
    controller.silentAtFrame =
        failure.silentAtFrame < 0 ? -1 : controller.frames + failure.silentAtFrame;
    controller.ignoredSetpoint = failure.ignoredSetpoint;
    const QJsonObject answer =
        Command(R"({"id": "f", "time": "2026-12-15T22:14:05+01:00", "setpoint_c": 16})");
    EXPECT_EQ(answer.value("status").toString(), "failed");
    EXPECT_EQ(answer.value("reason").toString(), failure.reason);
    EXPECT_EQ(answer.value("settings").isObject(), failure.readBack);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, "remote:failed");
    EXPECT_EQ(records[0].details, (ActDetails{"f", failure.reason}));
    EXPECT_EQ(records[0].settings, failure.sent);
    EXPECT_EQ(said.back(), "command f failed: " + failure.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedOnTheLineTest,
    testing::Values(
        Failure{"no_status",
                1,
                -1,
                "the controller did not answer the status read before the change",
                false,
                {}},
        Failure{"second_write_unacknowledged", 3, -1,
                "the controller did not answer the write of setpoint_c (2 of 6)", false,
                RecordSettings{30, 16, 1, -5, 2, 1}},
        Failure{"no_status_after", 8, -1,
                "the controller did not answer the status read after the change", false,
                RecordSettings{30, 16, 1, -5, 2, 1}},
        Failure{"set_point_not_taken", -1, 16,
                "the settings read back differ from those sent: setpoint_c 16 sent, 14 read back",
                true, RecordSettings{30, 16, 1, -5, 2, 1}}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.what; });

// The whole read-back is compared, not the set point alone: a controller that keeps its old
// hysteresis (or power, or illumination) fails the command, naming that setting.
TEST_F(RemoteControlTest, EverySettingReadBackMustBeTheOneSent) {
    struct Kept {
        std::int32_t ControllerSettings::*setting;
        const char* command;
        const char* reason;
    };
    int id = 0;
    for (const Kept& kept :
         {Kept{&ControllerSettings::Hysteresis, R"("hysteresis_c": 4)",
               "the settings read back differ from those sent: hysteresis_c 4 sent, 2 read back"},
          Kept{&ControllerSettings::PowerPercent, R"("power_pct": 80)",
               "the settings read back differ from those sent: power_pct 80 sent, 30 read back"},
          Kept{&ControllerSettings::BacklightMode, R"("illumination": 3)",
               "the settings read back differ from those sent: illumination 3 sent, 1 read "
               "back"}}) {
        controller.ignored = kept.setting;
        const QJsonObject answer =
            Command(QStringLiteral(R"({"id": "k%1", "time": "2026-12-15T22:14:05+01:00", %2})")
                        .arg(++id)
                        .arg(QLatin1String(kept.command))
                        .toUtf8());
        EXPECT_EQ(answer.value("status").toString(), "failed") << kept.command;
        EXPECT_EQ(answer.value("reason").toString().toStdString(), kept.reason);
    }
}

// A status reply cut short leaves settings unknown: nothing is sent rather than a guess.
TEST_F(RemoteControlTest, AShortStatusReplySendsNothing) {
    driver->answer = [this](std::span<const std::uint8_t> frame) {
        Bytes reply = controller.Answer(frame);
        if (frame[0] == StatusRequest) reply = {8, 21, 4, 7, 12, 1, 1, 30, 14};
        return reply;
    };
    const QJsonObject answer =
        Command(R"({"id": "s", "time": "2026-12-15T22:14:05+01:00", "power_pct": 0})");
    EXPECT_EQ(answer.value("reason").toString(),
              "the status read before the change came short: nothing was sent");
    EXPECT_EQ(driver->written, std::vector<Bytes>{{StatusRequest}});
}

// The answer goes to a response topic under the pour's result topic with the command's
// correlation data, and never to a topic elsewhere.
TEST_F(RemoteControlTest, AResponseTopicIsAnsweredOnlyUnderThePoursResultTopic) {
    const QByteArray command =
        R"({"id": "%1", "time": "2026-12-15T22:14:05+01:00", "clock": "set"})";
    remote->Take({QByteArray(command).replace("%1", "r1"), false,
                  QStringLiteral("ovladani/strop/set/result/office-7"), "corr-1"});
    remote->Take({QByteArray(command).replace("%1", "r2"), false,
                  QStringLiteral("ovladani/other/set/result/office-7"), "corr-2"});
    remote->Take({QByteArray(command).replace("%1", "r3"), false,
                  QStringLiteral("ovladani/strop/set/result/#"), "corr-3"});
    ASSERT_TRUE(WaitUntil([this] { return answers.size() == 3; }, 5s));
    EXPECT_EQ(answers[0].responseTopic, "ovladani/strop/set/result/office-7");
    EXPECT_EQ(answers[0].correlation, "corr-1");
    EXPECT_FALSE(answers[1].responseTopic);
    EXPECT_FALSE(answers[2].responseTopic);
}

// "clock": "set" writes the six clock fields from this computer's time, as the window does.
TEST_F(RemoteControlTest, AClockSetWritesTheClockFieldsFromThisComputersTime) {
    const QJsonObject answer =
        Command(R"({"id": "clk", "time": "2026-12-15T22:14:05+01:00", "clock": "set"})");
    const ClockFields fields = DeriveClockFields(Now);
    EXPECT_EQ(driver->written,
              (std::vector<Bytes>{{ClockWrite, 1, static_cast<std::uint8_t>(fields.Minute)},
                                  {ClockWrite, 2, static_cast<std::uint8_t>(fields.Hour)},
                                  {ClockWrite, 3, static_cast<std::uint8_t>(fields.Second)},
                                  {ClockWrite, 4, static_cast<std::uint8_t>(fields.Month)},
                                  {ClockWrite, 5, static_cast<std::uint8_t>(fields.Year)},
                                  {ClockWrite, 6, static_cast<std::uint8_t>(fields.Day)}}));
    EXPECT_EQ(answer.value("status").toString(), "applied");
    EXPECT_EQ(said.back(), "command clk applied: the controller's clock set to 22:14:05, 15.12.");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].action, "remote:applied");
}

// A flood of payloads that are no command is answered, one by one, but logged once a quiet
// period with their count; nothing reaches the controller and the commands go on.
TEST_F(RemoteControlTest, PayloadsThatAreNoCommandAreLoggedOnceAQuietPeriod) {
    for (int i = 0; i < 300; ++i) remote->Take({QByteArray("garbage ") + QByteArray::number(i)});
    EXPECT_EQ(answers.size(), 300u);
    EXPECT_EQ(said,
              std::vector<QString>{"refused a message that is no command: not a JSON object"});
    ASSERT_TRUE(WaitUntil([this] { return said.size() == 2; }, 5s));
    EXPECT_EQ(said[1],
              "refused 299 more messages that were no command (the last: not a JSON object)");
    EXPECT_TRUE(driver->written.empty());
    EXPECT_TRUE(records.empty());
    const QJsonObject answer =
        Command(R"({"id": "after", "time": "2026-12-15T22:14:05+01:00", "heating_allowed": 0})");
    EXPECT_EQ(answer.value("status").toString(), "applied");
}

}  // namespace
