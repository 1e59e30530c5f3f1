// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <thread>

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
    // The controller needs its pause after each acknowledgement before the next frame.
    EXPECT_EQ(state.framesTooSoon, 0u);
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
    EXPECT_EQ(state.framesTooSoon, 0u);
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

// The real driver, with a line that stops taking bytes as soon as the port is open: a controller
// that no longer reads, and as much as the line holds already waiting in it.
class WedgedLineDriver final : public ftdi::Driver {
  public:
    explicit WedgedLineDriver(const std::string& path)
        : path_(path), real_(QString::fromStdString(path), std::chrono::milliseconds(200)) {}

    ftdi::Status Open(int index, ftdi::Handle* handle) override {
        const ftdi::Status status = real_.Open(index, handle);
        const int line = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const std::vector<char> chunk(4096, 'x');
        // Full once the line has taken nothing more for a while: the controller may still
        // have been reading when the first chunks went in.
        bool tookSome = true;
        while (line >= 0 && tookSome) {
            tookSome = false;
            while (::write(line, chunk.data(), chunk.size()) > 0) tookSome = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (line >= 0) ::close(line);
        return status;
    }
    ftdi::Status SetBaudRate(ftdi::Handle h, std::uint32_t baud) override {
        return real_.SetBaudRate(h, baud);
    }
    ftdi::Status SetDataCharacteristics(ftdi::Handle h, std::uint8_t word, std::uint8_t stop,
                                        std::uint8_t parity) override {
        return real_.SetDataCharacteristics(h, word, stop, parity);
    }
    ftdi::Status Write(ftdi::Handle h, const std::uint8_t* data, std::uint32_t count,
                       std::uint32_t* written) override {
        return real_.Write(h, data, count, written);
    }
    ftdi::Status Read(ftdi::Handle h, std::uint8_t* data, std::uint32_t count,
                      std::uint32_t* received, std::chrono::milliseconds limit) override {
        return real_.Read(h, data, count, received, limit);
    }
    ftdi::Status Close(ftdi::Handle h) override { return real_.Close(h); }

  private:
    std::string path_;
    SerialDriver real_;
};

// A line that takes no bytes fails the write itself, with its own box, not the wait for an
// answer that was never sent.
TEST_F(ExchangeOnLineTest, LineThatTakesNoBytesFailsTheWrite) {
    controller.SetBehaviour({.deaf = true});
    ftdi::InstallDriver(std::make_shared<WedgedLineDriver>(controller.SlavePath()));
    EXPECT_EQ(ControllerExchange([] { RequestStatus(); }), ExchangeOutcome::LinkFailed);
    EXPECT_EQ(notices.events, std::vector<std::string>{"error: FT_Write - General IO error..."});
}

}  // namespace

namespace {

// A converter unplugged and plugged in again may come back as another device behind the same
// stable name: the link is followed at each open, not once at start.
TEST(PortLinkTest, IsFollowedAtEachOpen) {
    SimulatedController before;
    SimulatedController after;
    before.SetReadings({11, 2, 0, 1});
    after.SetReadings({22, 3, 0, 2});
    const QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("usb-FTDI_FT232R_A1B2C3D4-if00-port0"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(before.SlavePath()), link));
    ftdi::InstallDriver(std::make_shared<SerialDriver>(link));
    RecordingNotices notices;
    InstallNotices(notices);

    ControllerReadings readings;
    EXPECT_EQ(ControllerExchange([&] { readings = RequestReadings(); }),
              ExchangeOutcome::Completed);
    EXPECT_EQ(readings.ConcreteTemperature, 11);
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(QString::fromStdString(after.SlavePath()), link));
    EXPECT_EQ(ControllerExchange([&] { readings = RequestReadings(); }),
              ExchangeOutcome::Completed);
    EXPECT_EQ(readings.ConcreteTemperature, 22);
    EXPECT_TRUE(notices.events.empty());

    ftdi::InstallDriver(nullptr);
    UninstallNotices();
}

}  // namespace
