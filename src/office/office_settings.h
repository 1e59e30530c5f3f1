// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>
#include <variant>

#include "curing/pour_file.h"

// office.toml, in the pour file's style: [mqtt] as the monitor's, [http] listen, hosts and
// timeout_s, [store] path and keep_days.
struct OfficeSettings {
    BrokerSettings broker;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 listenPort = 8088;
    // The names a request's Host may give besides the loopback's and the listening address
    // (the reverse proxy's server name): a page of another site must not read the API through
    // a browser on the office PC by a name that it points at this address (DNS rebinding).
    QStringList hosts;
    // How long a request's head may take to arrive whole, and a connection may be idle or take
    // nothing of its answer, before it is closed.
    std::chrono::seconds clientTimeout{10};
    QString storePath;  // absolute: a relative path is taken from the file's folder
    int keepDays = 60;
    // [users] file: the page's people (absolute, as the store's path); none, a read-only page.
    QString usersPath;
    std::chrono::hours sessionLength{12};  // [users] session_h
};

// The settings in the file at `path`, or one line that names the file, the line and the key
// that are wrong ("office.toml:4: [http] listen: ...").
std::variant<OfficeSettings, QString> ReadOfficeSettings(const QString& path);
