// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "monitor/monitor_loop.h"
#include "pour/alarm_notices.h"
#include "pour/pour_session.h"
#include "scripted_controller.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

class QuietTrouble final : public RecordTrouble {
  public:
    void Replaced(const QString&) override {}
    void CannotWrite(const QString&, const QString&) override {}
};

// A monitor's session over a scripted controller whose concrete the test sets, with a plan in
// "apply" that holds (its record is too short to plan from): whatever the interlock does, it
// does on its own.
class InterlockTest : public LinkFixture {
  protected:
    void Watch(PlanMode mode) {
        driver->answer = [this](std::span<const std::uint8_t> frame) {
            return controller.Answer(frame);
        };
        Pour pour;
        pour.name = QStringLiteral("strop");
        pour.strength = StrengthSettings{.points = {{250, 5.1}, {500, 9.8}}};
        pour.plan =
            PlanSettings{.strengthMpa = 9,
                         .by = QDateTime::currentDateTime().addDays(3).toOffsetFromUtc(3600),
                         .mode = mode};
        QString error;
        std::optional<ReadingsLog> log = ReadingsLog::Open(folder.filePath("strop.csv"), &error);
        ASSERT_TRUE(log) << error.toStdString();
        loop.emplace(MonitorLoop::Timing{.period = 1h}, [](const QString&) {});
        session = std::make_unique<PourSession>(
            PourSession::Setup{.pour = pour,
                               .record = std::move(log),
                               .runOnLine =
                                   [this](LineWork work) {
                                       loop->RunOnLine(std::move(work));
                                   }},
            PourSession::Sinks{
                .say = [this](const QString& line) { said.push_back(line.toStdString()); },
                .recordTrouble = trouble,
                .alarm =
                    [this](const AlarmChange& change) {
                        said.push_back(AlarmLogLine(change).toStdString());
                    }});
        session->ReadRecord();
        QObject::connect(&*loop, &MonitorLoop::ReadingStored, [this](const StoredReading& r) {
            session->TakeReading(r);
            ++stored;
        });
        session->Start();
        loop->Start();
        ASSERT_TRUE(WaitUntil([this] { return stored >= 1; }, 5s));
    }
    void TearDown() override {
        if (loop) {
            bool stopped = false;
            loop->Stop([&stopped] { stopped = true; });
            EXPECT_TRUE(WaitUntil([&stopped] { return stopped; }, 5s));
        }
        session.reset();
        loop.reset();
        LinkFixture::TearDown();
    }
    // A status read, as the hourly one.
    void ReadStatus() {
        const int before = stored;
        loop->RunOnLine(
            {.body = [] { RequestStatus(); },
             .done = [this](ExchangeOutcome) -> std::optional<ControllerStatus> {
                 const std::lock_guard lock(controller.mutex);
                 return ControllerStatus{{controller.concrete, 4, 7, 0}, controller.settings};
             }});
        ASSERT_TRUE(WaitUntil([&] { return stored > before; }, 5s));
    }
    void SetController(std::uint8_t concrete, int heating) {
        const std::lock_guard lock(controller.mutex);
        controller.concrete = concrete;
        controller.settings.HeatingEnabled = heating;
    }
    int Heating() {
        const std::lock_guard lock(controller.mutex);
        return controller.settings.HeatingEnabled;
    }
    std::string Record() const {
        QFile file(folder.filePath("strop.csv"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }
    bool Said(const std::string& part) const {
        return std::any_of(said.begin(), said.end(),
                           [&](const std::string& line) { return line.find(part) != line.npos; });
    }

    QTemporaryDir folder;
    ScriptedController controller;
    QuietTrouble trouble;
    std::optional<MonitorLoop> loop;
    std::unique_ptr<PourSession> session;
    std::vector<std::string> said;
    int stored = 0;
};

// Heating found off as the monitor starts, nobody known to have wanted it: at the concrete's
// minimum it is allowed again at once, recorded and said.
TEST_F(InterlockTest, HeatingOffAtTheMinimumIsAllowedAgain) {
    SetController(4, 0);
    Watch(PlanMode::Apply);
    ASSERT_TRUE(WaitUntil([this] { return Heating() == 1; }, 5s)) << Record();
    ASSERT_TRUE(
        WaitUntil([this] { return Record().find(",plan:protected,") != std::string::npos; }, 5s))
        << Record();
    EXPECT_TRUE(Said("heating allowed again: the concrete is at its minimum"));
}

// A person switched heating off at the site (seen at a status read after it was on): obeyed, and
// the cold alarm says that heating is off. Without "apply" the interlock never sends anything.
TEST_F(InterlockTest, APersonsHeatingOffIsObeyedAndTheAlarmSaysSo) {
    SetController(12, 1);
    Watch(PlanMode::Apply);
    SetController(4, 0);
    for (int read = 0; read < 3; ++read) ReadStatus();
    QTest::qWait(200);
    EXPECT_EQ(Heating(), 0);
    EXPECT_EQ(Record().find(",plan:protected,"), std::string::npos) << Record();
    EXPECT_TRUE(Said("alarm raised: concrete-cold")) << testing::PrintToString(said);
    EXPECT_TRUE(Said("; heating is not allowed")) << testing::PrintToString(said);
}

TEST_F(InterlockTest, OnlyApplyActs) {
    SetController(4, 0);
    Watch(PlanMode::Propose);
    for (int read = 0; read < 2; ++read) ReadStatus();
    QTest::qWait(200);
    EXPECT_EQ(Heating(), 0);
    EXPECT_EQ(Record().find(",plan:protected,"), std::string::npos) << Record();
}

}  // namespace
