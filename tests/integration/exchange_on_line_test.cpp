// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "controller/protocol.h"
#include "link/D2XXUnit.h"
#include "link/serial_driver.h"
#include "recording_notices.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;

// The real serial code on the slave side of a pseudo-terminal, the simulated controller on the
// master side.
class ExchangeOnLineTest : public testing::Test {
  protected:
    void SetUp() override {
        ftdi::InstallDriver(
            std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
        InstallNotices(notices);
    }
    void TearDown() override {
        ftdi::InstallDriver(nullptr);
        UninstallNotices();
    }

    SimulatedController controller;
    RecordingNotices notices;
};

TEST_F(ExchangeOnLineTest, StatusReadAppliesTheLineSettingsAndDecodesTheReply) {
    controller.SetReadings({21, 4, 7, 12});
    controller.SetSettings({70, 20, 1, 5, 3, 2});
    ControllerStatus status;
    EXPECT_EQ(ControllerExchange([&] { status = RequestStatus(); }), ExchangeOutcome::Completed);

    EXPECT_EQ(status, (ControllerStatus{{21, 4, 7, 12}, {70, 20, 1, 5, 3, 2}}));
    const auto state = controller.Snapshot();
    ASSERT_TRUE(state.line);
    EXPECT_EQ(state.line->baudRate, 9600u);
    EXPECT_EQ(state.line->dataBits, 8);
    EXPECT_EQ(state.line->stopBits, 1);
    EXPECT_FALSE(state.line->parity);
    EXPECT_EQ(state.received, (std::vector<std::uint8_t>{0x23}));
    EXPECT_TRUE(notices.events.empty());
}

TEST_F(ExchangeOnLineTest, ReadingsPollTakesThreeValues) {
    controller.SetReadings({30, 2, 5, 9});
    ControllerReadings readings;
    EXPECT_EQ(ControllerExchange([&] { readings = RequestReadings(); }),
              ExchangeOutcome::Completed);
    EXPECT_EQ(readings, (ControllerReadings{30, 2, 0, 9}));
    EXPECT_EQ(controller.Snapshot().received, (std::vector<std::uint8_t>{0x26}));
}

TEST_F(ExchangeOnLineTest, SixParameterWritesAreStoredByTheController) {
    EXPECT_EQ(ControllerExchange([] {
                  WriteParameter(1, 1, 70);
                  WriteParameter(1, 2, 20);
                  WriteParameter(1, 3, 1);
                  WriteParameter(1, 4, 5);
                  WriteParameter(1, 5, 3);
                  WriteParameter(2, 1, 2);
              }),
              ExchangeOutcome::Completed);
    const auto state = controller.Snapshot();
    EXPECT_EQ(state.settings, (SimulatedSettings{70, 20, 1, 5, 3, 2}));
    EXPECT_EQ(state.sent, std::vector<std::uint8_t>(6, 0x6F));
    EXPECT_EQ(std::vector<std::uint8_t>(state.received.begin(), state.received.begin() + 5),
              (std::vector<std::uint8_t>{0x40, 0x01, 0x01, 0x46, 0x00}));
}

TEST_F(ExchangeOnLineTest, SixClockWritesAreStoredByTheController) {
    EXPECT_EQ(ControllerExchange([] {
                  WriteClockField(1, 5);
                  WriteClockField(2, 9);
                  WriteClockField(3, 7);
                  WriteClockField(4, 3);
                  WriteClockField(5, 10);
                  WriteClockField(6, 25);
              }),
              ExchangeOutcome::Completed);
    const auto state = controller.Snapshot();
    EXPECT_EQ(state.clock, (std::array<std::uint8_t, 6>{5, 9, 7, 3, 10, 25}));
    EXPECT_EQ(state.received.size(), 18u);
}

TEST_F(ExchangeOnLineTest, StrayBytesBeforeEachAcknowledgementAreDropped) {
    controller.SetBehaviour({.strayBeforeAck = {'x', 'p'}});
    EXPECT_EQ(ControllerExchange([] {
                  WriteParameter(1, 1, 40);
                  WriteParameter(1, 2, 10);
              }),
              ExchangeOutcome::Completed);
    EXPECT_EQ(controller.Snapshot().settings.setpoint, 10);
}

}  // namespace
