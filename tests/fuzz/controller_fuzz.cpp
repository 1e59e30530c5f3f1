// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary controller bytes (none included) to every exchange through the scripted driver,
// and arbitrary texts to the clock parsing. Nothing may crash, read outside a buffer, show more
// than one message for one exchange, or wait past the time limit.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "controller/clock.h"
#include "controller/protocol.h"
#include "controller/whole_number.h"
#include "link/D2XXUnit.h"
#include "recording_notices.h"
#include "scripted_driver.h"

namespace {

using namespace std::chrono_literals;

constexpr auto FuzzTimeLimit = 5ms;

ExchangeOutcome Exchange(const std::function<void()>& body) {
    return ControllerExchange(body, {.timeLimit = FuzzTimeLimit});
}
// Far beyond the limit plus the pauses of one exchange: only a wait that never ends gets here.
constexpr auto Hang = 2s;

void Require(bool condition) {
    if (!condition) std::abort();
}

void FuzzClockTexts(std::span<const std::uint8_t> bytes) {
    const std::string all(bytes.begin(), bytes.end());
    const auto split = all.find('\0');
    const std::string time = all.substr(0, split);
    const std::string date = split == std::string::npos ? std::string() : all.substr(split + 1);
    try {
        ParseClockTime(ToClockText(QString::fromLatin1(time)));
    } catch (const ConversionError&) {
    }
    try {
        ParseClockDate(date);
    } catch (const ConversionError&) {
    }
}

// Values no byte can give: whatever the reply did not carry must keep them.
constexpr std::int32_t Unset = -1;

// A reply that came whole gives exactly the bytes the controller sent after its length byte, and
// leaves the held values at the positions that length byte did not reach.
void RequireCarried(std::span<const std::uint8_t> sent,
                    std::initializer_list<std::int32_t> values) {
    const std::size_t length = sent[0];
    std::size_t position = 0;
    for (const std::int32_t value : values) {
        Require(value == (position < length ? sent[1 + position] : Unset));
        ++position;
    }
}

void FuzzExchange(std::uint8_t kind, std::uint8_t failure, std::span<const std::uint8_t> bytes) {
    auto driver = std::make_shared<ScriptedDriver>();
    driver->incoming.assign(bytes.begin(), bytes.end());
    // One read in sixteen positions may fail, with any status.
    if (failure >= 0x80) {
        driver->readStatuses.assign(failure & 0x0F, ftdi::status::Ok);
        driver->readStatuses.push_back(failure & 0x1F);
    }
    ftdi::InstallDriver(driver);
    RecordingNotices notices;
    InstallNotices(notices);

    const auto started = std::chrono::steady_clock::now();
    ExchangeOutcome outcome{};
    switch (kind % 4) {
        case 0:
            outcome = Exchange([bytes] {
                const ControllerStatus held{{Unset, Unset, Unset, Unset},
                                            {Unset, Unset, Unset, Unset, Unset, Unset}};
                const auto& [readings, settings] = RequestStatus(held);
                RequireCarried(
                    bytes, {readings.ConcreteTemperature, readings.AmbientWhole,
                            readings.AmbientFraction, readings.LineCurrent, settings.HeatingEnabled,
                            settings.BacklightMode, settings.PowerPercent,
                            settings.ConcreteSetpoint, settings.NoHeatLimit, settings.Hysteresis});
            });
            break;
        case 1:
            outcome = Exchange([bytes] {
                const ControllerReadings r = RequestReadings({Unset, Unset, Unset, Unset});
                Require(r.AmbientFraction == Unset);
                RequireCarried(bytes, {r.ConcreteTemperature, r.AmbientWhole, r.LineCurrent});
            });
            break;
        case 2:
            outcome = Exchange([] {
                for (std::uint8_t index = 1; index <= 5; ++index) WriteParameter(1, index, index);
                WriteParameter(2, 1, 300);
            });
            break;
        default:
            outcome = Exchange([] {
                for (std::uint8_t index = 1; index <= 6; ++index) WriteClockField(index, index);
            });
            break;
    }
    Require(std::chrono::steady_clock::now() - started < Hang);
    Require(notices.boxes.size() <= 1);
    Require(driver->calls.back().name == "FT_Close");
    Require((outcome == ExchangeOutcome::NoAnswer) ==
            (notices.events == std::vector<std::string>{"beep", "warning: Zařízení neodpovídá."}));

    UninstallNotices();
    ftdi::InstallDriver(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        FuzzExchange(size == 0 ? 0 : data[0], 0, {});
        return 0;
    }
    const std::span<const std::uint8_t> rest(data + 2, size - 2);
    if (data[0] >= 0xF0)
        FuzzClockTexts(rest);
    else
        FuzzExchange(data[0], data[1], rest);
    return 0;
}
