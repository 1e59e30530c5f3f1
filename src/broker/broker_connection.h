// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <optional>
#include <variant>

#include "curing/pour_file.h"

// Everything a program needs to reach its broker, settled before anything opens: the address,
// TLS, and the credentials, whose password comes from a file or the environment and is never
// shown.
struct BrokerConnection {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile;  // empty: the system's certificate authorities
    QString certFile;
    QString keyFile;
    std::optional<QString> user;
    std::optional<QByteArray> password;
    QString clientId;
    QString topicPrefix;
    QString discoveryPrefix;
    QString pourName;
};

// Which program publishes: each has a client id of its own, so the broker keeps both sessions.
enum class Publisher { Window, Monitor };

inline constexpr const char* PasswordVariable = "OVLADANI_MQTT_PASSWORD";

// The connection the settings describe, or one line that says what is wrong with them.
std::variant<BrokerConnection, QString> ResolveBroker(
    const BrokerSettings& settings, const QString& pourName, Publisher publisher,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
