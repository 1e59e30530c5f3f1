// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/plan_follower.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include "link_fixture.h"
#include "monitor/monitor_loop.h"
#include "planned_pour.h"
#include "scripted_controller.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

struct RecordLine {
    QString action;
    RecordSettings settings;
};

// The monitor's loop over a scripted controller that holds a set point of 20 °C, and the plan
// of a pour whose record and forecast the test wrote, as at 2026-12-16 18:00.
class PlanFollowerTest : public LinkFixture {
  protected:
    void Follow(const char* mode) {
        driver->answer = [this](std::span<const std::uint8_t> frame) {
            return controller.Answer(frame);
        };
        controller.settings = {100, 20, 1, 15, 2, 3};
        const auto read = ReadPourFile(WritePlannedPour(folder, 48, mode));
        ASSERT_TRUE(std::holds_alternative<Pour>(read)) << std::get<QString>(read).toStdString();
        loop.emplace(MonitorLoop::Timing{.period = 1h}, [](const QString&) {});
        follower = std::make_unique<PlanFollower>(
            std::get<Pour>(read), folder.filePath("strop.csv"),
            PlanFollower::Hooks{
                .runOnLine =
                    [this](LineWork work) {
                        if (holdPlansWork)
                            heldWork.push_back(std::move(work));
                        else
                            loop->RunOnLine(std::move(work));
                    },
                .plan = [this](const PourPlan& plan) { published.push_back(plan); },
                .record =
                    [this](const QDateTime&, const QString& action,
                           const RecordSettings& settings) {
                        records.push_back({action, settings});
                    },
                .say = [this](const QString& line) { said.push_back(line); },
                .forecast = [this] { return brokerForecast ? &*brokerForecast : nullptr; },
                .now =
                    [] {
                        return QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone(3600));
                    }});
        QObject::connect(&*loop, &MonitorLoop::ReadingStored, [this](const StoredReading& r) {
            if (r.settings) follower->TakeStatus(*r.settings);
            ++statusReads;
        });
        follower->Start();
        loop->Start();
    }
    void TearDown() override {
        if (loop) {
            bool stopped = false;
            loop->Stop([&stopped] { stopped = true; });
            EXPECT_TRUE(WaitUntil([&stopped] { return stopped; }, 5s));
        }
        follower.reset();
        loop.reset();
        LinkFixture::TearDown();
    }
    int Setpoint() {
        const std::lock_guard lock(controller.mutex);
        return controller.settings.ConcreteSetpoint;
    }
    // A status read as the hourly one would make, after the settings changed under the monitor.
    void ReadStatus() {
        const int before = statusReads;
        loop->RunOnLine({.body = [] { RequestStatus(); },
                         .done = [this](ExchangeOutcome) -> std::optional<ControllerStatus> {
                             const std::lock_guard lock(controller.mutex);
                             return ControllerStatus{{}, controller.settings};
                         }});
        ASSERT_TRUE(WaitUntil([&] { return statusReads > before; }, 5s));
    }
    std::vector<QString> Actions() const {
        std::vector<QString> actions;
        for (const RecordLine& line : records) actions.push_back(line.action);
        return actions;
    }

    QTemporaryDir folder;
    ScriptedController controller;
    std::optional<MonitorLoop> loop;
    std::unique_ptr<PlanFollower> follower;
    std::vector<PourPlan> published;
    std::vector<RecordLine> records;
    std::vector<QString> said;
    int statusReads = 0;
    // What the broker brought, if anything.
    std::optional<AirForecast> brokerForecast;
    // The plan's change kept from the line until the test lets it go, as if the line were busy.
    bool holdPlansWork = false;
    std::vector<LineWork> heldWork;
};

// In "apply" the plan's set point is sent as soon as the controller's differs; a change by
// anyone else suspends the plan, which then leaves the controller alone until it is resumed.
TEST_F(PlanFollowerTest, ApplySetsThePlanAndYieldsToAChangeByAnyoneElse) {
    Follow("apply");
    ASSERT_TRUE(WaitUntil([this] { return !records.empty(); }, 10s));
    ASSERT_FALSE(published.empty());
    const int planned = published.back().setting->setpoint;
    ASSERT_NE(planned, 20) << "the plan must differ from the controller's for this test";
    EXPECT_EQ(Actions(), std::vector<QString>{"plan:applied"});
    EXPECT_EQ(records[0].settings.setpoint, planned);
    EXPECT_EQ(records[0].settings.powerPercent, 100);  // the others as read
    EXPECT_EQ(Setpoint(), planned);
    EXPECT_EQ(said.back(), QStringLiteral("the plan set setpoint_c from 20 to %1").arg(planned));

    // The window's "Odeslat data", seen at the next status read.
    {
        const std::lock_guard lock(controller.mutex);
        controller.settings.ConcreteSetpoint = 26;
    }
    ReadStatus();
    EXPECT_EQ(Actions(), (std::vector<QString>{"plan:applied", "plan:suspended"}));
    EXPECT_EQ(records[1].settings.setpoint, 26);
    EXPECT_EQ(follower->SuspendedSince(),
              QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone(3600)));
    ReadStatus();
    EXPECT_EQ(Setpoint(), 26);
    EXPECT_EQ(records.size(), 2u);

    EXPECT_EQ(follower->Resume(), std::nullopt);
    EXPECT_FALSE(follower->SuspendedSince());
    ASSERT_TRUE(WaitUntil([this] { return records.size() == 3; }, 10s));
    EXPECT_EQ(records[2].action, "plan:applied");
    EXPECT_EQ(Setpoint(), planned);
}

// A status read that shows someone else's change while the plan's own change still waits for the
// line suspends the plan, and the plan's change then sends nothing over that person's setting;
// the plan's own read-back, once resumed, never suspends it.
TEST_F(PlanFollowerTest, AChangeSeenWhileThePlansChangeWaitsWinsOverIt) {
    holdPlansWork = true;
    Follow("apply");
    ASSERT_TRUE(WaitUntil([this] { return !heldWork.empty(); }, 10s));
    const int planned = published.back().setting->setpoint;
    ASSERT_NE(planned, 26);
    {
        const std::lock_guard lock(controller.mutex);
        controller.settings.ConcreteSetpoint = 26;
    }
    ReadStatus();
    EXPECT_EQ(Actions(), std::vector<QString>{"plan:suspended"});
    EXPECT_TRUE(follower->SuspendedSince());

    const int before = statusReads;
    loop->RunOnLine(std::move(heldWork.front()));
    heldWork.clear();
    ASSERT_TRUE(WaitUntil([&] { return statusReads > before; }, 5s));
    EXPECT_EQ(Setpoint(), 26);
    EXPECT_EQ(Actions(), std::vector<QString>{"plan:suspended"});

    holdPlansWork = false;
    EXPECT_EQ(follower->Resume(), std::nullopt);
    ASSERT_TRUE(WaitUntil([this] { return records.size() == 2; }, 10s));
    ReadStatus();
    EXPECT_EQ(Actions(), (std::vector<QString>{"plan:suspended", "plan:applied"}));
    EXPECT_EQ(Setpoint(), planned);
    EXPECT_FALSE(follower->SuspendedSince());
}

// In "propose" nothing is sent: the proposal is recorded and said once, not again while it stays.
TEST_F(PlanFollowerTest, ProposeRecordsAChangedProposalOnceAndSendsNothing) {
    Follow("propose");
    ASSERT_TRUE(WaitUntil([this] { return statusReads >= 1 && published.size() >= 2; }, 10s));
    ReadStatus();
    EXPECT_EQ(Actions(), std::vector<QString>{"plan:proposed"});
    EXPECT_EQ(records[0].settings.setpoint, published.back().setting->setpoint);
    EXPECT_EQ(Setpoint(), 20);
    for (const std::vector<std::uint8_t>& frame : driver->written)
        EXPECT_NE(frame[0], ParameterWrite);
    EXPECT_EQ(follower->Resume(), "plan: the pour file's [plan] mode is not \"apply\"");
}

// A forecast that the controller's measured air belies is refused at every plan, and said once:
// a person reads it the first time, not every hour.
TEST_F(PlanFollowerTest, AForecastTheAirBeliesIsSaidOnce) {
    QByteArray text = "time,ambient_c\n";
    for (int hour = -2; hour <= 60; ++hour)
        text += QStringLiteral("%1,25\n")
                    .arg(QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone(3600))
                             .addSecs(3600LL * hour)
                             .toString(Qt::ISODate))
                    .toUtf8();
    brokerForecast = std::get<AirForecast>(AirForecast::Parse(text, QStringLiteral("pocasi")));
    Follow("propose");
    ASSERT_TRUE(WaitUntil([this] { return published.size() >= 2; }, 10s));
    ReadStatus();
    ReadStatus();
    ASSERT_TRUE(WaitUntil([this] { return published.size() >= 3; }, 10s));
    for (const PourPlan& plan : published) EXPECT_TRUE(plan.forecastRefused);
    const auto refusals = std::count_if(said.begin(), said.end(), [](const QString& line) {
        return line.startsWith("the forecast says 25.0 °C for now where the site measures");
    });
    EXPECT_EQ(refusals, 1);
}

}  // namespace
