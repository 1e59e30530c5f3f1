// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include "controller/protocol.h"
#include "exchange_wait.h"
#include "fixed_environment.h"
#include "link/serial_driver.h"
#include "recording_notices.h"
#include "sim/simulator.h"
#include "wait_until.h"
#include "window/pokus1.h"
#include "window/window_notices.h"

namespace {

using namespace std::chrono_literals;
using Behaviour = SimulatedController::Behaviour;
using Clock = std::chrono::steady_clock;

constexpr auto TimeLimit = 300ms;
// Room for a loaded machine (or a sanitizer build) on top of the time limit; a hang would blow
// far past it.
constexpr auto Margin = 3000ms;

// The warning of a controller that does not answer, with its beep.
const std::vector<std::string> NoAnswer{"beep", "warning: Zařízení neodpovídá."};
const std::string Missing = "warning: Není připojené zařízení!";

// Each fault against the whole program: the window's action, the real serial code on a
// pseudo-terminal and a misbehaving simulated controller.
class FaultMatrixTest : public testing::Test {
  protected:
    void SetUp() override {
        UsePort(QString::fromStdString(controller.SlavePath()));
        InstallNotices(notices);
        form = std::make_unique<TForm1>(FixedEnvironment(notices));
        form->UseExchangeSettings({.timeLimit = TimeLimit});
        controller.SetReadings({17, 2, 5, 11});
        controller.SetSettings({60, 24, 1, 8, 4, 2});
    }
    void TearDown() override {
        form.reset();
        ftdi::InstallDriver(nullptr);
        UninstallNotices();
    }

    static void UsePort(const QString& path) {
        ftdi::InstallDriver(std::make_shared<SerialDriver>(path));
    }

    // Clicks and returns how long the action kept the window.
    Clock::duration Click(const char* name) {
        const auto started = Clock::now();
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
        WaitForExchange(*form);
        return Clock::now() - started;
    }
    QString Caption(const char* name) { return form->findChild<QLabel*>(name)->text(); }
    QTimer* Loop() { return form->findChild<QTimer*>("Timer2"); }

    // After any fault the next action on a healthy controller works and says nothing.
    void ExpectUsableAfterwards() {
        notices.events.clear();
        controller.SetBehaviour({});
        Click("Button5");
        EXPECT_TRUE(notices.events.empty());
        const int concrete = controller.Snapshot().readings[0];
        EXPECT_EQ(Caption("Label7"), QStringLiteral("Teplota betonu %1°C").arg(concrete));
    }

    SimulatedController controller;
    RecordingNotices notices;
    std::unique_ptr<TForm1> form;
};

struct StatusFault {
    const char* what;
    Behaviour behaviour;
    std::vector<std::string> events;
};

class StatusReadFaultTest : public FaultMatrixTest,
                            public testing::WithParamInterface<StatusFault> {};

TEST_P(StatusReadFaultTest, EndsInTimeWithOneMessageAndNothingStored) {
    controller.SetBehaviour(GetParam().behaviour);
    EXPECT_LT(Click("Button5"), TimeLimit * 2 + Margin);
    EXPECT_EQ(notices.events, GetParam().events);
    EXPECT_EQ(form->HeldReadings(), ControllerReadings{});
    EXPECT_EQ(form->HeldSettings().PowerPercent, 0);
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 0°C");
    if (controller.Snapshot().hungUp) return;
    // A late controller is still busy with its answer; let it finish first.
    QTest::qWait(static_cast<int>(GetParam().behaviour.answerDelay.count()));
    ExpectUsableAfterwards();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StatusReadFaultTest,
    testing::Values(StatusFault{"silent", {.silent = true}, NoAnswer},
                    StatusFault{"halfReply", {.halfReply = true}, NoAnswer},
                    StatusFault{"halfReplyPaced", {.halfReply = true, .paced = true}, NoAnswer},
                    StatusFault{"lateAnswer", {.answerDelay = TimeLimit * 3}, NoAnswer},
                    // A line that is gone fails the read: its error box is the one message.
                    StatusFault{"hangUpMidReply",
                                {.hangUpAfterBytes = 4},
                                {"error: FT_Read - General IO error..."}}),
    [](const auto& info) { return info.param.what; });

TEST_F(FaultMatrixTest, HangUpMidSendStopsTheSendWithOneMessage) {
    controller.SetBehaviour({.hangUpAfterBytes = 2});
    EXPECT_LT(Click("Button6"), TimeLimit * 2 + Margin);
    ASSERT_EQ(notices.boxes.size(), 1u);
    EXPECT_EQ(notices.Beeps(), 0);
    EXPECT_TRUE(form->findChild<QPushButton*>("Button6")->isEnabled());
    EXPECT_EQ(controller.Snapshot().sent.size(), 2u);
}

TEST_F(FaultMatrixTest, HangUpMidClockWriteStopsBeforeTheSecondBeep) {
    controller.SetBehaviour({.hangUpAfterBytes = 3});
    EXPECT_LT(Click("Button1"), TimeLimit * 2 + Margin);
    EXPECT_EQ(notices.Beeps(), 1);  // after the first acknowledgement only
    EXPECT_EQ(notices.boxes.size(), 1u);
}

TEST_F(FaultMatrixTest, StrayFloodInsteadOfAnAcknowledgementEndsAtTheTimeLimit) {
    controller.SetBehaviour({.floodInsteadOfAck = TimeLimit * 4});
    EXPECT_LT(Click("Button6"), TimeLimit * 2 + Margin);
    EXPECT_EQ(notices.events, NoAnswer);
    EXPECT_EQ(controller.Snapshot().received.size(), 5u);  // the first frame only
    QTest::qWait(static_cast<int>((TimeLimit * 4).count()));
    ExpectUsableAfterwards();
}

TEST_F(FaultMatrixTest, LateAnswerIsNotTakenForTheNextExchangesAnswer) {
    controller.SetBehaviour({.answerDelay = TimeLimit * 2});
    Click("Button5");
    EXPECT_EQ(notices.events, NoAnswer);
    QTest::qWait(static_cast<int>((TimeLimit * 3).count()));  // the late reply is on the line
    ASSERT_GT(controller.Snapshot().sent.size(), 0u);

    controller.SetReadings({33, 1, 1, 1});
    ExpectUsableAfterwards();
    EXPECT_EQ(form->HeldReadings().ConcreteTemperature, 33);
}

TEST_F(FaultMatrixTest, PacedControllerAtTheRealBaudRateIsUnderstood) {
    controller.SetBehaviour({.paced = true});
    Click("Button1");
    Click("Button6");
    Click("Button5");
    EXPECT_EQ(notices.Beeps(), 3);
    EXPECT_EQ(notices.boxes.size(), 0u);
    EXPECT_EQ(Caption("Label8"), "Proud výstupním vedením 11A");
    EXPECT_EQ(controller.Snapshot().clock, (std::array<std::uint8_t, 6>{5, 9, 7, 3, 10, 25}));
}

TEST_F(FaultMatrixTest, PortThatDoesNotExistIsAMissingDevice) {
    UsePort(QStringLiteral("/dev/ovladani-no-such-port"));
    EXPECT_LT(Click("Button5"), Margin);
    EXPECT_EQ(notices.events, (std::vector<std::string>{"beep", Missing}));
}

TEST_F(FaultMatrixTest, PortHeldByAnotherProgramIsAMissingDeviceUntilItIsFree) {
    {
        QSerialPort other(QString::fromStdString(controller.SlavePath()));
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
        EXPECT_LT(Click("Button5"), Margin);
        EXPECT_EQ(notices.events, (std::vector<std::string>{"beep", Missing}));
    }
    ExpectUsableAfterwards();
}

TEST_F(FaultMatrixTest, PollingWithoutDeviceWarnsOncePerTickAndKeepsGoing) {
    UsePort(QStringLiteral("/dev/ovladani-no-such-port"));
    Click("Button2");
    Loop()->setInterval(20);
    QTest::qWait(300);
    Click("Button2");
    const auto warnings = std::count(notices.events.begin(), notices.events.end(), Missing);
    EXPECT_GE(warnings, 2);
    EXPECT_EQ(notices.Beeps(), warnings);
    EXPECT_EQ(form->HeldReadings(), ControllerReadings{});
}

// While an action waits on a silent controller, the window's loop goes on: its timers fire and
// it repaints.
TEST_F(FaultMatrixTest, TheWindowLivesWhileTheControllerIsSilent) {
    controller.SetBehaviour({.silent = true});
    int fired = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&fired] { ++fired; });
    heartbeat.start(10);
    QTest::mouseClick(form->findChild<QPushButton*>("Button5"), Qt::LeftButton);
    EXPECT_TRUE(form->ExchangeRunning());
    const int firedBefore = fired;
    WaitForExchange(*form);
    // The wait lasts the time limit, 300 ms: a loop held by it would not fire at all.
    EXPECT_GE(fired - firedBefore, 10);
    EXPECT_EQ(notices.events, NoAnswer);
}

// The warning of a silent controller is shown once the exchange has ended and the port is
// closed, and it stops nothing: while it waits for its OK, the loop's ticks reach the controller
// and store what it answers.
TEST_F(FaultMatrixTest, PollingGoesOnWhileABoxIsOpen) {
    WindowNotices screen;
    InstallNotices(screen);
    form = std::make_unique<TForm1>(FixedEnvironment(screen));
    form->UseExchangeSettings({.timeLimit = TimeLimit});
    screen.SetOwner(form.get());
    controller.SetBehaviour({.silent = true});
    Click("Button5");
    ASSERT_TRUE(screen.Showing(WarningTitle, NoAnswerWarning));
    // The port is free again: another program could open it now.
    QSerialPort other(QString::fromStdString(controller.SlavePath()));
    EXPECT_TRUE(other.open(QIODevice::ReadWrite)) << other.errorString().toStdString();
    other.close();

    controller.SetBehaviour({});
    controller.SetReadings({23, 4, 0, 9});
    form->findChild<QPushButton*>("Button2")->click();
    Loop()->setInterval(20);
    ASSERT_TRUE(WaitUntil([&] { return form->HeldReadings().ConcreteTemperature == 23; },
                          std::chrono::seconds(5)));
    EXPECT_TRUE(screen.Showing(WarningTitle, NoAnswerWarning));
    form->findChild<QPushButton*>("Button2")->click();
    WaitForExchange(*form);
    form.reset();
    InstallNotices(notices);
}

}  // namespace
