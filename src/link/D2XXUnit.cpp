// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/D2XXUnit.h"

#include <algorithm>
#include <string>

#include "link/notices.h"

// Drives the converter through one global handle and a pair of fixed buffers, and turns failed
// statuses into notices. OpenDevice fills DeviceHandle, which the later calls pass on, and the two
// line setters send whatever the Link globals hold at that moment, so those must be set first.
// WriteDevice and ReadDevice return byte counts and leave the status in LastDriverStatus. A failed
// open gives a beep and a warning; the other failures go through Checked to an error box.
ftdi::Handle DeviceHandle = nullptr;
bool ErrorReportsEnabled = true;
ftdi::Status LastDriverStatus = 0;
std::uint32_t LinkBaudRate = 0;
std::uint8_t LinkWordLength = 0;
std::uint8_t LinkStopBits = 0;
std::uint8_t LinkParity = 0;
std::array<std::uint8_t, LinkBufferSize> RxBuffer{};
std::array<std::uint8_t, LinkBufferSize> TxBuffer{};

namespace {

// Indexed by status; 8 and 9 have no dash and 17 has a blank before its dots, as the converter's
// own texts always had.
constexpr std::array<std::string_view, 18> StatusSuffixes{
    "",
    " - Invalid handle...",
    " - Device not found...",
    " - Device not opened...",
    " - General IO error...",
    " - Insufficient resources...",
    " - Invalid parameter...",
    " - Invalid baud rate...",
    " Device not opened for erase...",
    " Device not opened for write...",
    " - Failed to write...",
    " - EEPROM read failed...",
    " - EEPROM write failed...",
    " - EEPROM erase failed...",
    " - EEPROM not present...",
    " - EEPROM not programmed...",
    " - Invalid arguments...",
    " - Other error ...",
};

// Clamping happens while the count is still signed: -1 becomes 0, where a direct cast would give
// 4294967295, and 70000 becomes 65536.
std::uint32_t ClampCount(std::int32_t count) {
    const auto limit = static_cast<std::int32_t>(LinkBufferSize);
    return static_cast<std::uint32_t>(std::clamp(count, 0, limit));
}

// Hands the status back unchanged, so a caller can report and return in one expression.
ftdi::Status Checked(std::string_view name, ftdi::Status status) {
    if (status != ftdi::status::Ok) ReportDriverError(name, status);
    return status;
}

}  // namespace

QString DriverErrorText(std::string_view name, ftdi::Status status) {
    // The bound is tested before the table is indexed. Status 4 for FT_Read gives "FT_Read -
    // General IO error...", while 18 gives an empty string.
    if (status == 0 || status >= StatusSuffixes.size()) return {};
    std::string text{name};
    text += StatusSuffixes[status];
    return QString::fromStdString(text);
}

void ReportDriverError(std::string_view name, ftdi::Status status) {
    if (!ErrorReportsEnabled || status == 0) return;
    CurrentNotices().ShowError(ErrorTitle, DriverErrorText(name, status));
}

ftdi::Status OpenDevice() {
    const ftdi::Status status = ftdi::FT_Open(0, &DeviceHandle);
    Notices& notices = CurrentNotices();
    // Asked before the beep as well as the box, so that repeated failed opens stay silent while
    // the first warning is still up. ErrorReportsEnabled has no say here.
    if (status != ftdi::status::Ok && !notices.Showing(WarningTitle, MissingDeviceWarning)) {
        notices.Beep();
        notices.ShowWarning(WarningTitle, MissingDeviceWarning);
    }
    return status;
}

ftdi::Status SetDeviceBaudRate() {
    return Checked("FT_SetBaudRate", ftdi::FT_SetBaudRate(DeviceHandle, LinkBaudRate));
}

ftdi::Status SetDeviceDataCharacteristics() {
    return Checked(
        "FT_SetDataCharacteristics",
        ftdi::FT_SetDataCharacteristics(DeviceHandle, LinkWordLength, LinkStopBits, LinkParity));
}

// Counts outside the buffer are brought inside it: the driver must never be handed more room
// than the buffer has.
std::int32_t WriteDevice(std::int32_t count) {
    std::uint32_t written = 0;
    // A return of 0 can mean a failure or a count of zero; LastDriverStatus tells the two apart.
    LastDriverStatus = ftdi::FT_Write(DeviceHandle, TxBuffer.data(), ClampCount(count), &written);
    Checked("FT_Write", LastDriverStatus);
    return static_cast<std::int32_t>(written);
}

std::int32_t ReadDevice(std::int32_t count, std::chrono::milliseconds timeLimit) {
    std::uint32_t received = 0;
    // Running out of time need not be a failure: SerialDriver then returns Ok with the bytes that
    // came, so callers must compare the returned count with the one they asked for.
    LastDriverStatus =
        ftdi::FT_Read(DeviceHandle, RxBuffer.data(), ClampCount(count), &received, timeLimit);
    Checked("FT_Read", LastDriverStatus);
    return static_cast<std::int32_t>(received);
}

ftdi::Status CloseDevice() {
    return Checked("FT_Close", ftdi::FT_Close(DeviceHandle));
}
