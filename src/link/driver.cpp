// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/driver.h"

#include "link/link_log.h"

namespace ftdi {
namespace {

// Stands in until a real driver is installed: no device is ever found.
class AbsentDriver final : public Driver {
  public:
    // Leaves `*handle` untouched, so the caller's handle keeps the value it had before.
    Status Open(int, Handle*) override { return status::DeviceNotFound; }
    // No open succeeds on this driver, so whatever handle arrives here cannot be one it gave out.
    Status SetBaudRate(Handle, std::uint32_t) override { return status::InvalidHandle; }
    Status SetDataCharacteristics(Handle, std::uint8_t, std::uint8_t, std::uint8_t) override {
        return status::InvalidHandle;
    }
    // The count is set even though the call fails, because FT_Write logs `*written` whatever the
    // status.
    Status Write(Handle, const std::uint8_t*, std::uint32_t, std::uint32_t* written) override {
        *written = 0;
        return status::InvalidHandle;
    }
    Status Read(Handle, std::uint8_t*, std::uint32_t, std::uint32_t* received,
                std::chrono::milliseconds) override {
        *received = 0;
        return status::InvalidHandle;
    }
    Status Close(Handle) override { return status::InvalidHandle; }
};

// A function-local static is built on first use, so a driver can be installed from another file's
// static initialiser without depending on their order. The reference lets InstallDriver replace
// the pointer in place.
std::shared_ptr<Driver>& Slot() {
    static std::shared_ptr<Driver> installed = std::make_shared<AbsentDriver>();
    return installed;
}

}  // namespace

// A null pointer brings the absent driver back, which keeps the slot filled and lets
// InstalledDriver dereference it unchecked. Handles opened through the previous driver do not
// carry over: SerialDriver, for one, answers InvalidHandle for a handle missing from its own map.
void InstallDriver(std::shared_ptr<Driver> driver) {
    Slot() = driver ? std::move(driver) : std::make_shared<AbsentDriver>();
}

// The reference lasts only as long as the driver is kept alive, so the FT_ functions fetch it anew
// on each call instead of storing it.
Driver& InstalledDriver() {
    return *Slot();
}

// Like the other FT_ functions, forwards to the installed driver, traces the outcome and returns
// the status unaltered; showing it to the operator is left to the device link.
Status FT_Open(int deviceIndex, Handle* handle) {
    const Status status = InstalledDriver().Open(deviceIndex, handle);
    qCDebug(lcLink, "FT_Open(%d) -> %u", deviceIndex, status);
    return status;
}

Status FT_SetBaudRate(Handle handle, std::uint32_t baudRate) {
    const Status status = InstalledDriver().SetBaudRate(handle, baudRate);
    qCDebug(lcLink, "FT_SetBaudRate(%u) -> %u", baudRate, status);
    return status;
}

Status FT_SetDataCharacteristics(Handle handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                 std::uint8_t parity) {
    const Status status =
        InstalledDriver().SetDataCharacteristics(handle, wordLength, stopBits, parity);
    qCDebug(lcLink, "FT_SetDataCharacteristics(%u, %u, %u) -> %u", wordLength, stopBits, parity,
            status);
    return status;
}

Status FT_Write(Handle handle, const std::uint8_t* data, std::uint32_t count,
                std::uint32_t* written) {
    const Status status = InstalledDriver().Write(handle, data, count, written);
    // Reads `*written` on failure too, so the pointer must not be null and each driver has to set
    // the count on every path.
    qCDebug(lcLink, "FT_Write(%u) -> %u, %u written", count, status, *written);
    return status;
}

Status FT_Read(Handle handle, std::uint8_t* data, std::uint32_t count, std::uint32_t* received,
               std::chrono::milliseconds timeLimit) {
    const Status status = InstalledDriver().Read(handle, data, count, received, timeLimit);
    // The cast matches %lld, since the integer type behind milliseconds differs between standard
    // libraries.
    qCDebug(lcLink, "FT_Read(%u, %lld ms) -> %u, %u received", count,
            static_cast<long long>(timeLimit.count()), status, *received);
    return status;
}

Status FT_Close(Handle handle) {
    const Status status = InstalledDriver().Close(handle);
    qCDebug(lcLink, "FT_Close -> %u", status);
    return status;
}

}  // namespace ftdi
