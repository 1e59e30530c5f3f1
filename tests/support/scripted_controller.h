// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <span>

#include "controller/clock.h"
#include "controller/protocol.h"
#include "controller/values.h"
#include "scripted_driver.h"

// A controller behind the scripted driver: it holds its settings, takes parameter and clock
// writes and reports its status, unless told to keep silent or to ignore a write.
struct ScriptedController {
    std::mutex mutex;
    ControllerSettings settings{30, 14, 1, 5, 2, 1};
    int silentAtFrame = -1;    // from this frame on (counted from 1) nothing answers
    int ignoredSetpoint = -1;  // a set point write it acknowledges and does not take
    // A setting whose writes it acknowledges and does not take.
    std::int32_t ControllerSettings::*ignored = nullptr;
    std::uint8_t concrete = 21;  // °C, as a status read reports it (a poll one degree warmer)
    int frames = 0;

    ScriptedDriver::Bytes Answer(std::span<const std::uint8_t> frame) {
        const std::lock_guard lock(mutex);
        if (++frames >= silentAtFrame && silentAtFrame > 0) return {};
        if (frame[0] == StatusRequest && frame.size() == 1)
            return {10,
                    concrete,
                    4,
                    7,
                    12,
                    static_cast<std::uint8_t>(settings.HeatingEnabled),
                    static_cast<std::uint8_t>(settings.BacklightMode),
                    static_cast<std::uint8_t>(settings.PowerPercent),
                    static_cast<std::uint8_t>(settings.ConcreteSetpoint),
                    static_cast<std::uint8_t>(settings.NoHeatLimit),
                    static_cast<std::uint8_t>(settings.Hysteresis)};
        if (frame[0] == ReadingsRequest && frame.size() == 1)
            return {3, static_cast<std::uint8_t>(concrete + 1), 4, 12};
        if (frame[0] == ClockWrite && frame.size() == ClockWriteLength) return {ClockAck};
        if (frame[0] == ParameterWrite && frame.size() == ParameterWriteLength) {
            for (const ParameterAddress& address : ParameterOrder)
                if (address.group == frame[1] && address.index == frame[2] &&
                    address.setting != ignored &&
                    !(address.setting == &ControllerSettings::ConcreteSetpoint &&
                      frame[3] == ignoredSetpoint))
                    settings.*address.setting = frame[3];
            return {ParameterAck};
        }
        return {};
    }
};
