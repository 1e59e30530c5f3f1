// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "controller/controller_state.h"

// The conversation with the heating controller: the envelope every exchange runs in, the frames
// the program sends and the replies it decodes. Values are bytes at fixed positions here; what
// they mean is the business of the values module.

inline constexpr std::uint8_t StatusRequest = 0x23;    // '#'
inline constexpr std::uint8_t ReadingsRequest = 0x26;  // '&'
inline constexpr std::uint8_t ClockWrite = 0x26;       // '&', byte 0 of a clock write
inline constexpr std::uint8_t ParameterWrite = 0x40;   // '@', byte 0 of a parameter write
inline constexpr std::uint8_t ParameterAck = 0x6F;     // 'o'
inline constexpr std::uint8_t ClockAck = 0x70;         // 'p'

inline constexpr std::int32_t ParameterWriteLength = 5;
inline constexpr std::int32_t ClockWriteLength = 3;

inline const QString NoAnswerWarning = QStringLiteral("Zařízení neodpovídá.");

// How an exchange talks to the controller. Each program chooses its own: the window can wait,
// the monitor must end an exchange in progress well within a service manager's stop.
struct ExchangeSettings {
    // How long each wait for the controller (the length byte, the reply, each acknowledgement)
    // may last before the exchange gives up.
    std::chrono::milliseconds timeLimit{2000};
};

enum class ExchangeOutcome {
    Completed,      // the body ran to its end; its results may be stored
    DeviceMissing,  // the device could not be opened; the operator has been warned
    NoAnswer,       // a wait ran out; the device is closed and the operator warned once
    LinkFailed,     // a read or write failed; its error box has been shown
    Busy,           // another exchange holds the device; nothing was touched or shown
};

// Opens the device, applies the line settings, runs the body and closes the device. The body
// runs only when the device is open; the protocol operations below are valid only inside it. A
// wait that runs out or a failed read or write ends the body at once.
ExchangeOutcome ControllerExchange(const std::function<void()>& body,
                                   ExchangeSettings settings = {});

// The reply's values replace those of `held` that it carried: a reply whose length byte stops
// short sent nothing for the positions beyond it.
ControllerStatus RequestStatus(const ControllerStatus& held = {});
// A poll carries no ambient fraction; the held one stays.
ControllerReadings RequestReadings(const ControllerReadings& held = {});
void WriteParameter(std::uint8_t group, std::uint8_t index, std::int32_t value);
void WriteClockField(std::uint8_t index, std::int32_t value);
