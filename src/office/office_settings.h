// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "curing/pour_file.h"

// Who is called for which pours, and how: [[notify.on_call]] in office.toml.
struct OnCall {
    QString name;
    QString email;      // empty: none
    QString webhook;    // an http(s) URL for a JSON POST (a chat or SMS gateway); empty: none
    QStringList pours;  // "*" for every pour
    QStringList sites;

    friend bool operator==(const OnCall&, const OnCall&) = default;
};

// [notify]: the mail server and the people on call. The password comes from a file or from
// OVLADANI_SMTP_PASSWORD, never from the settings or the command line.
struct NotifySettings {
    QString smtpUrl;  // smtp:// (STARTTLS is required) or smtps://
    QString smtpUser;
    QString smtpPasswordFile;
    QString smtpCaFile;  // the CA that signed the mail server's certificate, if not the system's
    bool allowPlainSmtp = false;  // a test's or the loopback's server without TLS
    QString from;
    QString pageUrl;            // the office page as people reach it, for the links in the messages
    double repeatMinutes = 30;  // an alarm not acknowledged is said again this often
    int batchSeconds = 60;      // the shortest time between two messages to one person
    std::vector<OnCall> onCall;
};

inline constexpr const char* SmtpPasswordVariable = "OVLADANI_SMTP_PASSWORD";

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
    std::optional<NotifySettings> notify;
};

// The settings in the file at `path`, or one line that names the file, the line and the key
// that are wrong ("office.toml:4: [http] listen: ...").
std::variant<OfficeSettings, QString> ReadOfficeSettings(const QString& path);
