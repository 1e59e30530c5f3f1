// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_connection.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

namespace {

// A file the broker's TLS needs: it must be there and readable now, not at the first connect.
std::optional<QString> Unreadable(const QString& what, const QString& path) {
    QFile file(path);
    // Asked before opening, so that a folder gets a plain message of its own instead of whatever
    // open() would report.
    if (QFileInfo(path).isDir()) return QStringLiteral("%1 %2: is a folder").arg(what, path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 %2: %3").arg(what, path, file.errorString());
    return std::nullopt;
}

// localhost, ::1 and 127.0.0.0/8: a password sent there never leaves the machine.
bool IsLoopback(const QString& host) {
    // No name is looked up: any other name for this machine counts as remote, and so does a short
    // form such as 127.1, which has two parts instead of four.
    if (host == u"localhost" || host == u"::1") return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != u"127") return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        // toInt gives 0 for text that is no number, which would pass the range check; the flag is
        // what rejects 127.0.0.x.
        bool number = false;
        const int value = part.toInt(&number);
        return number && value >= 0 && value <= 255;
    });
}

}  // namespace

// Checks run in order and the first fault ends them, so the QString alternative always means
// failure.
std::variant<BrokerConnection, QString> ResolveBroker(const BrokerSettings& settings,
                                                      const QString& pourName, Publisher publisher,
                                                      const QProcessEnvironment& environment) {
    if (const auto fault = BrokerUrlFault(settings.url)) return QStringLiteral("--mqtt: ") + *fault;
    const QUrl url(settings.url, QUrl::StrictMode);
    BrokerConnection connection;
    connection.tls = url.scheme() == u"mqtts";
    connection.host = url.host();
    connection.port = url.port(connection.tls ? 8883 : 1883);
    connection.topicPrefix = settings.topicPrefix;
    connection.discoveryPrefix = settings.discoveryPrefix;
    connection.pourName = pourName;
    // A broker drops the older of two connections with the same client id, so the program's kind
    // is part of it: pour "p1" gives ovladani-window-p1 or ovladani-monitor-p1.
    connection.clientId = QStringLiteral("ovladani-%1-%2")
                              .arg(publisher == Publisher::Window ? QStringLiteral("window")
                                                                  : QStringLiteral("monitor"),
                                   pourName);
    connection.user = settings.user;

    if (settings.caFile) {
        if (!connection.tls)
            return QStringLiteral("[mqtt] ca_file: goes with an mqtts:// url, not %1")
                .arg(settings.url);
        if (const auto fault = Unreadable(QStringLiteral("[mqtt] ca_file"), *settings.caFile))
            return *fault;
        connection.caFile = *settings.caFile;
    }
    // Past this check certFile alone stands for both, which is why keyFile is dereferenced below
    // without a test of its own.
    if (settings.certFile.has_value() != settings.keyFile.has_value())
        return QStringLiteral("[mqtt] cert_file and key_file: give both or neither");
    if (settings.certFile) {
        if (!connection.tls)
            return QStringLiteral("[mqtt] cert_file: goes with an mqtts:// url, not %1")
                .arg(settings.url);
        for (const auto& [what, path] :
             {std::pair{QStringLiteral("[mqtt] cert_file"), *settings.certFile},
              std::pair{QStringLiteral("[mqtt] key_file"), *settings.keyFile}}) {
            if (const auto fault = Unreadable(what, path)) return *fault;
        }
        connection.certFile = *settings.certFile;
        connection.keyFile = *settings.keyFile;
    }

    // The file wins over the environment variable, and one that cannot be opened is an error, not
    // a reason to fall back to the variable.
    if (settings.passwordFile) {
        QFile file(*settings.passwordFile);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("[mqtt] password_file %1: %2")
                .arg(*settings.passwordFile, file.errorString());
        // The first line, without its end: an editor's final line end is no part of it.
        QByteArray password = file.readLine(4096);
        while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
        connection.password = password;
    } else if (environment.contains(QLatin1String(PasswordVariable))) {
        connection.password = environment.value(QLatin1String(PasswordVariable)).toUtf8();
    }
    // Said here because the client is given a password only together with a user; without this
    // line it would be dropped silently.
    if (connection.password && !connection.user)
        return QStringLiteral("a password needs a user: give [mqtt] user or --mqtt-user");
    // Applies to a password from the environment as much as to one from the file.
    if (connection.password && !connection.tls && !IsLoopback(connection.host) &&
        !settings.allowPlainPassword)
        return QStringLiteral(
                   "[mqtt] url: %1 would carry the password in the clear to %2; use "
                   "mqtts://, or set allow_plain_password = true")
            .arg(settings.url, connection.host);
    return connection;
}
