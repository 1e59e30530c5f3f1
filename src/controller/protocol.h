// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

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

inline constexpr std::string_view NoAnswerWarning = "Zařízení neodpovídá.";

// How long each wait for the controller (the length byte, the reply, each acknowledgement) may
// last before the exchange gives up. A setting, so that tests can shorten it.
extern std::chrono::milliseconds ExchangeTimeLimit;

// A value is empty when the reply's length byte did not reach its position: the controller did
// not send it, and whatever the buffer holds there is left from an earlier reply.
using ReplyValue = std::optional<std::int32_t>;

// The status reply's values in reply order.
struct StatusReply {
    ReplyValue ConcreteTemperature;
    ReplyValue AmbientWhole;
    ReplyValue AmbientFraction;
    ReplyValue LineCurrent;
    ReplyValue HeatingEnabled;
    ReplyValue BacklightMode;
    ReplyValue PowerPercent;
    ReplyValue ConcreteSetpoint;
    ReplyValue NoHeatLimit;
    ReplyValue Hysteresis;
};

struct ReadingsReply {
    ReplyValue ConcreteTemperature;
    ReplyValue AmbientWhole;
    ReplyValue LineCurrent;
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
ExchangeOutcome ControllerExchange(const std::function<void()>& body);

StatusReply RequestStatus();
ReadingsReply RequestReadings();
void WriteParameter(std::uint8_t group, std::uint8_t index, std::int32_t value);
void WriteClockField(std::uint8_t index, std::int32_t value);
