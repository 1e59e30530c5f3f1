// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/driver.h"

// The device link: opens the converter, applies the line settings, moves bytes between the two
// buffers and the driver, and shows every failed driver call to the operator. One set of state
// for the whole program; callers fill TxBuffer and read RxBuffer directly.

inline constexpr std::size_t LinkBufferSize = 65536;

extern ftdi::Handle DeviceHandle;
extern bool ErrorReportsEnabled;
extern ftdi::Status LastDriverStatus;
extern std::uint32_t LinkBaudRate;
extern std::uint8_t LinkWordLength;
extern std::uint8_t LinkStopBits;
extern std::uint8_t LinkParity;
extern std::array<std::uint8_t, LinkBufferSize> RxBuffer;
extern std::array<std::uint8_t, LinkBufferSize> TxBuffer;

inline const QString MissingDeviceWarning = QStringLiteral("Není připojené zařízení!");

ftdi::Status OpenDevice();
ftdi::Status SetDeviceBaudRate();
ftdi::Status SetDeviceDataCharacteristics();
std::int32_t WriteDevice(std::int32_t count);
// Waits at most `timeLimit` for its bytes, so that no read can keep the window waiting for good;
// returns how many came.
std::int32_t ReadDevice(std::int32_t count, std::chrono::milliseconds timeLimit);
ftdi::Status CloseDevice();
void ReportDriverError(std::string_view name, ftdi::Status status);

// The text of the error box for a failed driver call; empty for statuses above 17.
QString DriverErrorText(std::string_view name, ftdi::Status status);
