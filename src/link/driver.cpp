#include "link/driver.h"

namespace ftdi {
namespace {

// Stands in until a real driver is installed: no device is ever found.
class AbsentDriver final : public Driver {
  public:
    Status Open(int, Handle*) override { return status::DeviceNotFound; }
    Status SetBaudRate(Handle, std::uint32_t) override { return status::InvalidHandle; }
    Status SetDataCharacteristics(Handle, std::uint8_t, std::uint8_t, std::uint8_t) override {
        return status::InvalidHandle;
    }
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

std::shared_ptr<Driver>& Slot() {
    static std::shared_ptr<Driver> installed = std::make_shared<AbsentDriver>();
    return installed;
}

}  // namespace

void InstallDriver(std::shared_ptr<Driver> driver) {
    Slot() = driver ? std::move(driver) : std::make_shared<AbsentDriver>();
}

Driver& InstalledDriver() {
    return *Slot();
}

Status FT_Open(int deviceIndex, Handle* handle) {
    return InstalledDriver().Open(deviceIndex, handle);
}

Status FT_SetBaudRate(Handle handle, std::uint32_t baudRate) {
    return InstalledDriver().SetBaudRate(handle, baudRate);
}

Status FT_SetDataCharacteristics(Handle handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                 std::uint8_t parity) {
    return InstalledDriver().SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

Status FT_Write(Handle handle, const std::uint8_t* data, std::uint32_t count,
                std::uint32_t* written) {
    return InstalledDriver().Write(handle, data, count, written);
}

Status FT_Read(Handle handle, std::uint8_t* data, std::uint32_t count, std::uint32_t* received,
               std::chrono::milliseconds timeLimit) {
    return InstalledDriver().Read(handle, data, count, received, timeLimit);
}

Status FT_Close(Handle handle) {
    return InstalledDriver().Close(handle);
}

}  // namespace ftdi
