// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// The converter's driver layer: the six calls the device link needs, each returning a status.
// Status 0 is success; 1 to 17 are the failure codes whose texts the device link shows.
namespace ftdi {

using Status = std::uint32_t;
using Handle = void*;

namespace status {
inline constexpr Status Ok = 0;
inline constexpr Status InvalidHandle = 1;
inline constexpr Status DeviceNotFound = 2;
inline constexpr Status DeviceNotOpened = 3;
inline constexpr Status IoError = 4;
inline constexpr Status InvalidParameter = 6;
inline constexpr Status InvalidBaudRate = 7;
inline constexpr Status OtherError = 17;
}  // namespace status

class Driver {
  public:
    virtual ~Driver() = default;

    virtual Status Open(int deviceIndex, Handle* handle) = 0;
    virtual Status SetBaudRate(Handle handle, std::uint32_t baudRate) = 0;
    virtual Status SetDataCharacteristics(Handle handle, std::uint8_t wordLength,
                                          std::uint8_t stopBits, std::uint8_t parity) = 0;
    virtual Status Write(Handle handle, const std::uint8_t* data, std::uint32_t count,
                         std::uint32_t* written) = 0;
    // Returns once `count` bytes have arrived or `timeLimit` has passed, whichever is first;
    // `received` tells how many really came. A zero count returns at once.
    virtual Status Read(Handle handle, std::uint8_t* data, std::uint32_t count,
                        std::uint32_t* received, std::chrono::milliseconds timeLimit) = 0;
    virtual Status Close(Handle handle) = 0;
};

// The device link calls whichever driver is installed; without one every call reports that the
// device is not there.
void InstallDriver(std::shared_ptr<Driver> driver);
Driver& InstalledDriver();

Status FT_Open(int deviceIndex, Handle* handle);
Status FT_SetBaudRate(Handle handle, std::uint32_t baudRate);
Status FT_SetDataCharacteristics(Handle handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                 std::uint8_t parity);
Status FT_Write(Handle handle, const std::uint8_t* data, std::uint32_t count,
                std::uint32_t* written);
Status FT_Read(Handle handle, std::uint8_t* data, std::uint32_t count, std::uint32_t* received,
               std::chrono::milliseconds timeLimit);
Status FT_Close(Handle handle);

}  // namespace ftdi
