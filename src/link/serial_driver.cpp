// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serial_driver.h"

#include "link/link_log.h"
#include "link/port_listing.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <array>
#include <limits>

namespace {

// The operator's box shows the converter's fixed text; the system's own reason goes to the log.
void LogFailure(const char* what, const QSerialPort& port) {
    qCWarning(lcLink).noquote() << what << port.objectName() << "failed:" << port.errorString();
}

// A failed call leaves its error on the port; the next call must start from a clean slate so
// that an old time-out is never reported as a new failure.
ftdi::Status TakeError(const char* what, QSerialPort& port) {
    LogFailure(what, port);
    const ftdi::Status status = StatusOfPortError(port.error());
    port.clearError();
    return status;
}

// A USB converter holds received bytes for its latency timer (16 ms by default on FTDI chips)
// before passing them on; in low-latency mode the kernel asks it not to. Pseudo-terminals and
// ports that do not know the request refuse it, which changes nothing.
void AskForLowLatency(QSerialPort& port) {
    serial_struct serial{};
    if (::ioctl(port.handle(), TIOCGSERIAL, &serial) != 0) return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ::ioctl(port.handle(), TIOCSSERIAL, &serial);
}

}  // namespace

ftdi::Status StatusOfPortError(QSerialPort::SerialPortError error) {
    switch (error) {
        case QSerialPort::NoError:
            return ftdi::status::Ok;
        case QSerialPort::DeviceNotFoundError:
            return ftdi::status::DeviceNotFound;
        case QSerialPort::PermissionError:
        case QSerialPort::OpenError:
            return ftdi::status::DeviceNotOpened;
        case QSerialPort::ResourceError:
        case QSerialPort::ReadError:
        case QSerialPort::WriteError:
            return ftdi::status::IoError;
        case QSerialPort::UnsupportedOperationError:
            return ftdi::status::InvalidParameter;
        default:
            return ftdi::status::OtherError;
    }
}

SerialDriver::SerialDriver(std::optional<QString> portPath,
                           std::chrono::milliseconds writeTimeLimit)
    : portPath_(std::move(portPath)), writeTimeLimit_(writeTimeLimit) {}

SerialDriver::~SerialDriver() = default;

// A converter that is missing stays missing for every retry and every poll until it is back:
// its cause is said once, and again only when it changes.
void SerialDriver::OpenFailed(const QString& cause) {
    if (cause == lastOpenFailure_) {
        qCDebug(lcLink).noquote() << cause;
        return;
    }
    qCWarning(lcLink).noquote() << cause;
    lastOpenFailure_ = cause;
}

std::optional<QString> SerialDriver::PortPathFor(int deviceIndex) const {
    if (portPath_) {
        if (deviceIndex != 0) return std::nullopt;
        // A stable /dev/serial/by-id name is a link to the device, followed at each open: a
        // converter unplugged and back may be another device behind the same link. Opening the
        // device itself keeps the lock that other programs see the same whichever name was given.
        const QString device = QFileInfo(*portPath_).canonicalFilePath();
        return device.isEmpty() ? portPath_ : device;
    }
    const QStringList locations = DeviceOrder(AvailablePorts());
    if (deviceIndex < 0 || deviceIndex >= locations.size()) return std::nullopt;
    return locations.at(deviceIndex);
}

QSerialPort* SerialDriver::Port(ftdi::Handle handle) const {
    const auto found = open_.find(handle);
    return found == open_.end() ? nullptr : found->second.get();
}

ftdi::Status SerialDriver::Open(int deviceIndex, ftdi::Handle* handle) {
    const std::optional<QString> path = PortPathFor(deviceIndex);
    if (!path) {
        OpenFailed(QStringLiteral("No FTDI converter (USB vendor 0403) at device index %1; "
                                  "--list-ports shows the serial ports")
                       .arg(deviceIndex));
        return ftdi::status::DeviceNotFound;
    }

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(*path);
    // The path as given, for the log: the port's own name drops its folder.
    port->setObjectName(*path);
    if (!port->open(QIODevice::ReadWrite)) {
        OpenFailed(QStringLiteral("Opening %1 failed: %2").arg(*path, port->errorString()));
        const ftdi::Status status = StatusOfPortError(port->error());
        return status == ftdi::status::Ok ? ftdi::status::OtherError : status;
    }
    lastOpenFailure_.clear();
    AskForLowLatency(*port);
    // Whatever a previous exchange left unread, a late answer among it, must not pass for the
    // answer to this one.
    port->clear(QSerialPort::AllDirections);
    port->clearError();

    *handle = port.get();
    open_.emplace(*handle, std::move(port));
    return ftdi::status::Ok;
}

ftdi::Status SerialDriver::SetBaudRate(ftdi::Handle handle, std::uint32_t baudRate) {
    QSerialPort* port = Port(handle);
    if (!port) return ftdi::status::InvalidHandle;
    if (baudRate == 0 || baudRate > static_cast<std::uint32_t>(std::numeric_limits<qint32>::max()))
        return ftdi::status::InvalidBaudRate;
    if (!port->setBaudRate(static_cast<qint32>(baudRate))) {
        LogFailure("Setting the baud rate of", *port);
        port->clearError();
        return ftdi::status::InvalidBaudRate;
    }
    return ftdi::status::Ok;
}

ftdi::Status SerialDriver::SetDataCharacteristics(ftdi::Handle handle, std::uint8_t wordLength,
                                                  std::uint8_t stopBits, std::uint8_t parity) {
    QSerialPort* port = Port(handle);
    if (!port) return ftdi::status::InvalidHandle;

    QSerialPort::DataBits dataBits{};
    switch (wordLength) {
        case 7:
            dataBits = QSerialPort::Data7;
            break;
        case 8:
            dataBits = QSerialPort::Data8;
            break;
        default:
            return ftdi::status::InvalidParameter;
    }
    QSerialPort::StopBits stop{};
    switch (stopBits) {
        case 0:
        case 1:
            stop = QSerialPort::OneStop;
            break;
        case 2:
            stop = QSerialPort::TwoStop;
            break;
        default:
            return ftdi::status::InvalidParameter;
    }
    static constexpr std::array<QSerialPort::Parity, 5> Parities{
        QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
        QSerialPort::MarkParity, QSerialPort::SpaceParity};
    if (parity >= Parities.size()) return ftdi::status::InvalidParameter;

    if (!port->setDataBits(dataBits) || !port->setStopBits(stop) ||
        !port->setParity(Parities[parity])) {
        LogFailure("Setting the line of", *port);
        port->clearError();
        return ftdi::status::InvalidParameter;
    }
    return ftdi::status::Ok;
}

ftdi::Status SerialDriver::Write(ftdi::Handle handle, const std::uint8_t* data, std::uint32_t count,
                                 std::uint32_t* written) {
    *written = 0;
    QSerialPort* port = Port(handle);
    if (!port) return ftdi::status::InvalidHandle;
    if (count == 0) return ftdi::status::Ok;

    const qint64 accepted = port->write(reinterpret_cast<const char*>(data), count);
    if (accepted < 0) return TakeError("Writing to", *port);
    // Writes are a few bytes; the limit bounds a line that takes none (a wedged converter), and
    // waiting here, not in the read that follows, reports that as the write's own failure.
    QDeadlineTimer deadline(writeTimeLimit_);
    while (port->bytesToWrite() > 0) {
        if (!port->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            if (port->error() == QSerialPort::TimeoutError) {
                qCWarning(lcLink).noquote()
                    << "Writing to" << port->objectName() << "failed: the line took no bytes";
                port->clearError();
                return ftdi::status::IoError;
            }
            return TakeError("Writing to", *port);
        }
    }
    *written = static_cast<std::uint32_t>(accepted);
    return ftdi::status::Ok;
}

ftdi::Status SerialDriver::Read(ftdi::Handle handle, std::uint8_t* data, std::uint32_t count,
                                std::uint32_t* received, std::chrono::milliseconds timeLimit) {
    *received = 0;
    QSerialPort* port = Port(handle);
    if (!port) return ftdi::status::InvalidHandle;
    if (count == 0) return ftdi::status::Ok;

    // waitForReadyRead returns after the first chunk, so wait until the count is met.
    QDeadlineTimer deadline(timeLimit);
    while (port->bytesAvailable() < static_cast<qint64>(count) && !deadline.hasExpired()) {
        if (!port->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            if (port->error() == QSerialPort::TimeoutError) {
                port->clearError();
                break;
            }
            return TakeError("Reading from", *port);
        }
    }
    const qint64 got = port->read(reinterpret_cast<char*>(data), count);
    if (got < 0) return TakeError("Reading from", *port);
    *received = static_cast<std::uint32_t>(got);
    return ftdi::status::Ok;
}

ftdi::Status SerialDriver::Close(ftdi::Handle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) return ftdi::status::InvalidHandle;
    found->second->close();
    open_.erase(found);
    return ftdi::status::Ok;
}
