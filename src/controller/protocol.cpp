// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/protocol.h"

#include <span>
#include <thread>

#include "link/D2XXUnit.h"
#include "link/notices.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Ends the body of an exchange early; caught by ControllerExchange and never seen outside it.
struct ExchangeAborted {
    ExchangeOutcome outcome;
};

bool exchangeInProgress = false;
// The settings of the exchange in progress, for the operations its body calls.
ExchangeSettings current;

class ExchangeClaim {
  public:
    explicit ExchangeClaim(ExchangeSettings settings) {
        exchangeInProgress = true;
        current = settings;
    }
    ~ExchangeClaim() { exchangeInProgress = false; }
    ExchangeClaim(const ExchangeClaim&) = delete;
    ExchangeClaim& operator=(const ExchangeClaim&) = delete;
};

// The controller needs a moment between taking a frame and looking at its line again.
void Pause() {
    std::this_thread::sleep_for(1ms);
}

std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, 0ms);
}

void EndIfLinkFailed() {
    if (LastDriverStatus != ftdi::status::Ok) throw ExchangeAborted{ExchangeOutcome::LinkFailed};
}

void Send(std::int32_t count) {
    const std::int32_t written = WriteDevice(count);
    EndIfLinkFailed();
    if (written < count) throw ExchangeAborted{ExchangeOutcome::NoAnswer};
}

// Only bytes that really arrived count: a short read means the wait ran out.
void Receive(std::int32_t count, Clock::time_point deadline) {
    const std::int32_t received = ReadDevice(count, TimeLeft(deadline));
    EndIfLinkFailed();
    if (received < count) throw ExchangeAborted{ExchangeOutcome::NoAnswer};
}

// Sends a one-byte request and reads the reply it announces: the reply's values, as many as its
// length byte promised.
std::span<const std::uint8_t> Request(std::uint8_t request) {
    TxBuffer[0] = request;
    Send(1);

    const auto lengthDeadline = Clock::now() + current.timeLimit;
    std::int32_t pending = 0;
    do {
        Pause();
        pending = ReadDevice(0, 0ms);
        EndIfLinkFailed();
        if (pending != 0 && Clock::now() >= lengthDeadline)
            throw ExchangeAborted{ExchangeOutcome::NoAnswer};
    } while (pending != 0);

    Receive(1, lengthDeadline);
    const std::int32_t length = RxBuffer[0];
    Receive(length, Clock::now() + current.timeLimit);
    return std::span<const std::uint8_t>(RxBuffer.data(), static_cast<std::size_t>(length));
}

// Only the positions the reply carried replace the held value.
void TakeCarried(std::span<const std::uint8_t> reply, std::size_t position, std::int32_t& value) {
    if (position < reply.size()) value = reply[position];
}

void AcknowledgedWrite(std::int32_t count, std::uint8_t acknowledgement) {
    Send(count);
    const auto deadline = Clock::now() + current.timeLimit;
    for (;;) {
        const std::int32_t received = ReadDevice(1, TimeLeft(deadline));
        EndIfLinkFailed();
        Pause();
        if (received == 1 && RxBuffer[0] == acknowledgement) return;
        // Any other byte is dropped and the wait goes on, but never past its deadline.
        if (received < 1 || Clock::now() >= deadline)
            throw ExchangeAborted{ExchangeOutcome::NoAnswer};
    }
}

// Closes the device however the body ends, an error no exchange expects included, so that the
// next exchange finds it free.
class OpenedDevice {
  public:
    OpenedDevice() = default;
    ~OpenedDevice() { CloseDevice(); }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;
};

ExchangeOutcome RunOnOpenDevice(const std::function<void()>& body) {
    const OpenedDevice opened;
    LinkBaudRate = 9600;
    SetDeviceBaudRate();
    LinkWordLength = 8;
    LinkStopBits = 1;
    LinkParity = 0;
    SetDeviceDataCharacteristics();
    try {
        body();
    } catch (const ExchangeAborted& aborted) {
        return aborted.outcome;
    }
    return ExchangeOutcome::Completed;
}

std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

ExchangeOutcome ControllerExchange(const std::function<void()>& body, ExchangeSettings settings) {
    if (exchangeInProgress) return ExchangeOutcome::Busy;
    const ExchangeClaim claim(settings);

    if (OpenDevice() != ftdi::status::Ok) return ExchangeOutcome::DeviceMissing;
    const ExchangeOutcome outcome = RunOnOpenDevice(body);
    // Beeped as the device link beeps its warning: once, with the box.
    Notices& notices = CurrentNotices();
    if (outcome == ExchangeOutcome::NoAnswer && !notices.Showing(WarningTitle, NoAnswerWarning)) {
        notices.Beep();
        notices.ShowWarning(WarningTitle, NoAnswerWarning);
    }
    return outcome;
}

ControllerStatus RequestStatus(const ControllerStatus& held) {
    const std::span<const std::uint8_t> reply = Request(StatusRequest);
    ControllerStatus status = held;
    TakeCarried(reply, 0, status.Readings.ConcreteTemperature);
    TakeCarried(reply, 1, status.Readings.AmbientWhole);
    TakeCarried(reply, 2, status.Readings.AmbientFraction);
    TakeCarried(reply, 3, status.Readings.LineCurrent);
    TakeCarried(reply, 4, status.Settings.HeatingEnabled);
    TakeCarried(reply, 5, status.Settings.BacklightMode);
    TakeCarried(reply, 6, status.Settings.PowerPercent);
    TakeCarried(reply, 7, status.Settings.ConcreteSetpoint);
    TakeCarried(reply, 8, status.Settings.NoHeatLimit);
    TakeCarried(reply, 9, status.Settings.Hysteresis);
    return status;
}

ControllerReadings RequestReadings(const ControllerReadings& held) {
    const std::span<const std::uint8_t> reply = Request(ReadingsRequest);
    ControllerReadings readings = held;
    TakeCarried(reply, 0, readings.ConcreteTemperature);
    TakeCarried(reply, 1, readings.AmbientWhole);
    TakeCarried(reply, 2, readings.LineCurrent);
    return readings;
}

void WriteParameter(std::uint8_t group, std::uint8_t index, std::int32_t value) {
    TxBuffer[0] = ParameterWrite;
    TxBuffer[1] = group;
    TxBuffer[2] = index;
    TxBuffer[3] = LowByte(value);
    TxBuffer[4] = 0x00;
    AcknowledgedWrite(ParameterWriteLength, ParameterAck);
}

void WriteClockField(std::uint8_t index, std::int32_t value) {
    TxBuffer[0] = ClockWrite;
    TxBuffer[1] = index;
    TxBuffer[2] = LowByte(value);
    AcknowledgedWrite(ClockWriteLength, ClockAck);
}
