// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The serial ports the system offers, as an operator needs them to pick the converter.
struct PortDescription {
    QString systemLocation;  // /dev/ttyUSB0
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    QString manufacturer;
    QString description;
    QString serialNumber;
    QString byIdPath;             // the stable /dev/serial/by-id name, where the system gives one
    std::optional<bool> mayOpen;  // whether this user may open it, where that was judged
};

// Without their stable names: finding those reads a folder, which only the listing needs.
std::vector<PortDescription> AvailablePorts();
std::vector<PortDescription> WithStableNames(std::vector<PortDescription> ports);

// Judged from the device's permissions and access lists without opening it: opening raises the
// line's DTR and RTS, which may disturb whatever is attached.
bool MayOpen(const QString& systemLocation);
std::vector<PortDescription> WithAccess(std::vector<PortDescription> ports);

// The locations that device indices count, in index order: FTDI ports by system location.
QStringList DeviceOrder(const std::vector<PortDescription>& ports);

// One line per port, the one that device index 0 chooses marked, and a closing line that says
// which port the program uses without --port.
QString PortListing(const std::vector<PortDescription>& ports);
