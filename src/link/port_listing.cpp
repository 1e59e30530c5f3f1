// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace {

// Collects the system's serial ports and renders them as text for the operator. AvailablePorts
// starts the list; WithStableNames and WithAccess each take it by value and return it with one
// more field filled in, so either can be skipped or run first. DeviceOrder alone decides which
// ports the device indices count, and both PortListing and SerialDriver ask it, so the marked port
// is the one that index 0 opens.
constexpr quint16 FtdiVendorId = 0x0403;
const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");

// Pads to four digits, so 0x0403 shows as "0403"; a port without an id shows dashes, not a false
// 0000.
QString Hex(std::optional<quint16> id) {
    return id ? QStringLiteral("%1").arg(*id, 4, 16, QLatin1Char('0')) : QStringLiteral("----");
}

}  // namespace

std::vector<PortDescription> AvailablePorts() {
    std::vector<PortDescription> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortDescription port{.systemLocation = info.systemLocation(),
                             .manufacturer = info.manufacturer(),
                             .description = info.description(),
                             .serialNumber = info.serialNumber()};
        // Ports that report no USB ids keep the optional empty, which differs from an id of 0.
        if (info.hasVendorIdentifier()) port.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier()) port.productId = info.productIdentifier();
        ports.push_back(port);
    }
    return ports;
}

std::vector<PortDescription> WithStableNames(std::vector<PortDescription> ports) {
    const QDir folder(ByIdFolder);
    // The entries link to device nodes, not regular files, so QDir::Files alone would leave them
    // out. If the folder does not exist the list is empty and the ports come back unchanged.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files)) {
        // Follows the link to the node itself, such as /dev/ttyUSB0, the form in which
        // systemLocation is compared below.
        const QString device = link.canonicalFilePath();
        for (PortDescription& port : ports) {
            if (port.systemLocation == device) port.byIdPath = link.absoluteFilePath();
        }
    }
    return ports;
}

bool MayOpen(const QString& systemLocation) {
    const QByteArray path = QFile::encodeName(systemLocation);
    // AT_EACCESS judges by the effective user and group, as a real open does; plain access() uses
    // the real ones. Both directions are needed because SerialDriver opens the port for reading
    // and writing.
    return ::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0;
}

std::vector<PortDescription> WithAccess(std::vector<PortDescription> ports) {
    for (PortDescription& port : ports) port.mayOpen = MayOpen(port.systemLocation);
    return ports;
}

QStringList DeviceOrder(const std::vector<PortDescription>& ports) {
    QStringList locations;
    for (const PortDescription& port : ports) {
        // An empty vendorId compares unequal, so ports without USB ids are passed over.
        if (port.vendorId == FtdiVendorId) locations.append(port.systemLocation);
    }
    // The order is by text, not by number: /dev/ttyUSB10 comes before /dev/ttyUSB2 and takes the
    // lower index.
    std::sort(locations.begin(), locations.end());
    return locations;
}

QString PortListing(const std::vector<PortDescription>& ports) {
    const QStringList order = DeviceOrder(ports);
    const QString chosen = order.isEmpty() ? QString() : order.front();
    std::vector<PortDescription> sorted = ports;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.systemLocation < b.systemLocation; });

    QString text;
    for (const PortDescription& port : sorted) {
        QStringList fields{port.systemLocation, Hex(port.vendorId) + u':' + Hex(port.productId)};
        // Joining leaves a stray blank when either part is empty; trimming removes it, and two
        // empty parts add no field at all.
        const QString product =
            QStringList{port.manufacturer, port.description}.join(u' ').trimmed();
        if (!product.isEmpty()) fields.append(product);
        if (!port.serialNumber.isEmpty())
            fields.append(QStringLiteral("serial ") + port.serialNumber);
        if (!port.byIdPath.isEmpty()) fields.append(port.byIdPath);
        // True only for a port that was judged and refused; one that never went through WithAccess
        // has no value and gets no remark.
        if (port.mayOpen == false) fields.append(QStringLiteral("no permission"));
        text += (port.systemLocation == chosen ? QStringLiteral("* ") : QStringLiteral("  ")) +
                fields.join(QStringLiteral("  ")) + u'\n';
    }
    const bool anyRefused = std::any_of(ports.begin(), ports.end(),
                                        [](const auto& port) { return port.mayOpen == false; });
    if (anyRefused)
        text += QStringLiteral(
            "No permission: install the ovladani package, whose udev rule lets the user at the "
            "desktop open FTDI converters, or join the dialout group (sudo usermod -aG dialout "
            "$USER, then log out and in).\n");
    if (chosen.isEmpty())
        text += QStringLiteral(
            "No FTDI converter found: without --port the program finds no device.\n");
    else
        text += QStringLiteral("* is the converter used without --port.\n");
    return text;
}
