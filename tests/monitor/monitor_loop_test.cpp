// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/monitor_loop.h"

#include <gtest/gtest.h>

#include <QTest>
#include <mutex>
#include <thread>

#include "controller/protocol.h"
#include "link_fixture.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedDriver::Bytes;

const Bytes StatusReply{10, 21, 4, 7, 12, 1, 1, 70, 20, 5, 3};
const Bytes ReadingsReply{3, 22, 4, 12};

Bytes Reply(std::uint8_t request) {
    if (request == ParameterWrite) return {ParameterAck};
    return request == StatusRequest ? StatusReply : ReadingsReply;
}

// The monitor's loop over a scripted controller: what it was asked, in order, and what the loop
// stored or failed.
class MonitorLoopTest : public LinkFixture {
  protected:
    void Answer(std::function<Bytes(std::uint8_t request, int asked)> reply) {
        driver->answer = [this, reply](std::span<const std::uint8_t> frame) {
            int asked = 0;
            {
                const std::lock_guard lock(mutex_);
                requests_.push_back(frame[0]);
                asked = static_cast<int>(requests_.size());
            }
            return reply(frame[0], asked);
        };
    }
    std::vector<std::uint8_t> Requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    void Watch(MonitorLoop& loop) {
        QObject::connect(&loop, &MonitorLoop::ReadingStored, [this](const StoredReading& r) {
            outcomes.push_back(r.kind == StoredReading::Kind::Status ? "status" : "poll");
        });
        QObject::connect(&loop, &MonitorLoop::PollFailed,
                         [this](const QDateTime&) { outcomes.push_back("failed"); });
    }
    void Stop(MonitorLoop& loop) {
        bool stopped = false;
        loop.Stop([&stopped] { stopped = true; });
        ASSERT_TRUE(WaitUntil([&stopped] { return stopped; }, 5s));
    }

    std::vector<std::string> outcomes;
    std::vector<std::string> said;

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> requests_;
};

// A status read that found no answer is not left for an hour: the next tick reads the status
// again, so that the heater's alarm soon has settings to judge by.
TEST_F(MonitorLoopTest, AFailedStatusReadIsTriedAgainAtTheNextTick) {
    Answer([](std::uint8_t request, int asked) {
        if (asked == 1) return Bytes{};  // the first status read: silence
        return request == StatusRequest ? StatusReply : ReadingsReply;
    });
    MonitorLoop loop({.period = 200ms, .exchange = {.timeLimit = 50ms}},
                     [this](const QString& line) { said.push_back(line.toStdString()); });
    Watch(loop);
    loop.Start();
    ASSERT_TRUE(WaitUntil([this] { return outcomes.size() >= 3; }, 5s));
    Stop(loop);
    EXPECT_EQ(std::vector(outcomes.begin(), outcomes.begin() + 3),
              (std::vector<std::string>{"failed", "status", "poll"}));
    const std::vector<std::uint8_t> requests = Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], StatusRequest);
    EXPECT_EQ(requests[1], StatusRequest);
    EXPECT_EQ(requests[2], ReadingsRequest);
}

// An exchange that runs past the next deadline skips it, and the polls go on at their
// deadlines after it.
TEST_F(MonitorLoopTest, AnExchangePastTheNextDeadlineLeavesThePollingGoingOn) {
    Answer([](std::uint8_t request, int asked) {
        if (asked == 2) std::this_thread::sleep_for(350ms);  // the first poll, slow
        return request == StatusRequest ? StatusReply : ReadingsReply;
    });
    MonitorLoop loop({.period = 100ms, .exchange = {.timeLimit = 2s}},
                     [this](const QString& line) { said.push_back(line.toStdString()); });
    Watch(loop);
    loop.Start();
    ASSERT_TRUE(WaitUntil([this] { return outcomes.size() >= 5; }, 5s));
    Stop(loop);
    EXPECT_EQ(std::vector(outcomes.begin(), outcomes.begin() + 5),
              (std::vector<std::string>{"status", "poll", "poll", "poll", "poll"}));
    EXPECT_TRUE(said.empty());
}

// Other work on the line waits for the poll in progress, never cuts into it, and a poll whose
// deadline passed while the work held the line runs right after it: late, not failed. A status
// the work read is stored as a status read.
TEST_F(MonitorLoopTest, OtherWorkTakesTheLineBetweenPollsAndAPollDueMeanwhileRunsRightAfter) {
    std::atomic<bool> inWork = false;
    Answer([&inWork](std::uint8_t request, int asked) {
        if (asked == 2) std::this_thread::sleep_for(150ms);  // the first poll, slow
        if (inWork) std::this_thread::sleep_for(120ms);      // the work: past a deadline
        return Reply(request);
    });
    MonitorLoop loop({.period = 100ms, .exchange = {.timeLimit = 2s}},
                     [this](const QString& line) { said.push_back(line.toStdString()); });
    Watch(loop);
    loop.Start();
    // The work comes while the first (slow) poll holds the line.
    ASSERT_TRUE(WaitUntil([this] { return Requests().size() >= 2; }, 5s));
    std::vector<int> workSaw;
    std::vector<std::uint8_t> requestsBefore;
    loop.RunOnLine({.body =
                        [&inWork] {
                            inWork = true;
                            WriteParameter(1, 2, 16);
                            inWork = false;
                        },
                    .done = [&, this](ExchangeOutcome outcome) -> std::optional<ControllerStatus> {
                        workSaw.push_back(static_cast<int>(outcome));
                        requestsBefore = Requests();
                        outcomes.push_back("work");
                        return ControllerStatus{{30, 1, 0, 9}, {50, 16, 1, 5, 2, 1}};
                    }});
    ASSERT_TRUE(WaitUntil([this] { return outcomes.size() >= 6; }, 5s));
    Stop(loop);
    EXPECT_EQ(workSaw, std::vector<int>{static_cast<int>(ExchangeOutcome::Completed)});
    // The work's write came after the poll's request was answered, never inside it.
    ASSERT_EQ(requestsBefore.size(), 3u);
    EXPECT_EQ(requestsBefore[1], ReadingsRequest);
    EXPECT_EQ(requestsBefore[2], ParameterWrite);
    EXPECT_EQ(std::vector(outcomes.begin(), outcomes.begin() + 6),
              (std::vector<std::string>{"status", "poll", "work", "status", "poll", "poll"}));
    EXPECT_TRUE(said.empty());
}

// Work that finds the port held by another program a moment is tried again, as a poll is.
TEST_F(MonitorLoopTest, WorkThatFindsThePortTakenIsTriedAgainWithinTheSecond) {
    Answer([](std::uint8_t request, int) { return Reply(request); });
    MonitorLoop loop({.period = 10s, .exchange = {.timeLimit = 200ms}},
                     [this](const QString& line) { said.push_back(line.toStdString()); });
    Watch(loop);
    loop.Start();
    ASSERT_TRUE(WaitUntil([this] { return outcomes.size() >= 1; }, 5s));
    driver->openStatuses = {ftdi::status::DeviceNotOpened, ftdi::status::DeviceNotOpened};
    std::optional<ExchangeOutcome> ended;
    loop.RunOnLine({.body = [] { WriteParameter(1, 2, 16); },
                    .done = [&ended](ExchangeOutcome outcome) -> std::optional<ControllerStatus> {
                        ended = outcome;
                        return std::nullopt;
                    }});
    ASSERT_TRUE(WaitUntil([&ended] { return ended.has_value(); }, 5s));
    Stop(loop);
    EXPECT_EQ(*ended, ExchangeOutcome::Completed);
    EXPECT_EQ(Requests().back(), ParameterWrite);
    EXPECT_EQ(outcomes, std::vector<std::string>{"status"});
}

}  // namespace
