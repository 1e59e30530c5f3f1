// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSerialPort>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "link/driver.h"

// The converter's status for an error of Qt Serial Port: an unplugged converter is a general I/O
// error, as the converter's own driver reports it.
ftdi::Status StatusOfPortError(QSerialPort::SerialPortError error);

// The driver layer on Qt Serial Port. Device index 0 is the first FTDI port by system location,
// unless a port path is given, which then stands for index 0.
class SerialDriver final : public ftdi::Driver {
  public:
    // A write waits at most `writeTimeLimit` for the line to take its bytes.
    explicit SerialDriver(std::optional<QString> portPath = std::nullopt,
                          std::chrono::milliseconds writeTimeLimit = std::chrono::seconds(2));
    ~SerialDriver() override;

    ftdi::Status Open(int deviceIndex, ftdi::Handle* handle) override;
    ftdi::Status SetBaudRate(ftdi::Handle handle, std::uint32_t baudRate) override;
    ftdi::Status SetDataCharacteristics(ftdi::Handle handle, std::uint8_t wordLength,
                                        std::uint8_t stopBits, std::uint8_t parity) override;
    ftdi::Status Write(ftdi::Handle handle, const std::uint8_t* data, std::uint32_t count,
                       std::uint32_t* written) override;
    ftdi::Status Read(ftdi::Handle handle, std::uint8_t* data, std::uint32_t count,
                      std::uint32_t* received, std::chrono::milliseconds timeLimit) override;
    ftdi::Status Close(ftdi::Handle handle) override;

  private:
    std::optional<QString> PortPathFor(int deviceIndex) const;
    QSerialPort* Port(ftdi::Handle handle) const;
    void OpenFailed(const QString& cause);

    std::optional<QString> portPath_;
    std::chrono::milliseconds writeTimeLimit_;
    std::map<ftdi::Handle, std::unique_ptr<QSerialPort>> open_;
    QString lastOpenFailure_;  // said since the last open that worked
};
