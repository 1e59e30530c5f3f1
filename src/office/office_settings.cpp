// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_settings.h"

#include <QDir>
#include <algorithm>

#include "curing/settings_file.h"

namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

// "127.0.0.1:8088", "[::1]:8088" or "0.0.0.0:80".
std::optional<QString> Listen(const toml::node& node, OfficeSettings& settings) {
    if (!node.is_string()) return QStringLiteral("a string HOST:PORT is needed");
    const QString text = Text(node.value<std::string_view>().value_or(""));
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) return QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool number = false;
    const int port = text.mid(colon + 1).toInt(&number);
    const QHostAddress address(host);
    if (address.isNull())
        return QStringLiteral(
                   "\"%1\" is no IP address (a name is not taken: say which address "
                   "to listen on)")
            .arg(host);
    if (!number || port < 1 || port > 65535)
        return QStringLiteral("\"%1\" names no port 1 to 65535").arg(text);
    settings.listenAddress = address;
    settings.listenPort = static_cast<quint16>(port);
    return std::nullopt;
}

// Host names, as a Host header gives them without the port.
std::optional<QString> Hosts(const toml::node& node, OfficeSettings& settings) {
    const toml::array* names = node.as_array();
    if (!names) return QStringLiteral("a list of host names is needed");
    for (const toml::node& name : *names) {
        const QString host = Text(name.value<std::string_view>().value_or("")).toLower();
        if (!name.is_string() || host.isEmpty() || host.size() > 253 ||
            !std::all_of(host.begin(), host.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                       c == u'-';
            }))
            return QStringLiteral("host names of letters, digits, '.' and '-' are needed");
        settings.hosts << host;
    }
    return std::nullopt;
}

std::optional<TableRefusal> Check(const toml::table& file, const QString& folder,
                                  OfficeSettings& settings) {
    for (const auto& [tableKey, tableNode] : file) {
        const std::string_view table = tableKey.str();
        if (!tableNode.is_table() ||
            (table != "mqtt" && table != "http" && table != "store" && table != "users"))
            return TableRefusal{
                tableKey.source().begin.line,
                tableNode.is_table()
                    ? QStringLiteral("unknown table [%1]").arg(Text(table))
                    : QStringLiteral("%1: unknown key outside a table").arg(Text(table))};
        if (table == "mqtt") {
            if (auto refused = ReadBrokerTable(*tableNode.as_table(), folder, settings.broker))
                return refused;
            continue;
        }
        for (const auto& [key, node] : *tableNode.as_table()) {
            const QString name = QStringLiteral("[%1] %2").arg(Text(table), Text(key.str()));
            std::optional<QString> wrong;
            if (table == "http" && key.str() == "listen") {
                wrong = Listen(node, settings);
            } else if (table == "http" && key.str() == "hosts") {
                wrong = Hosts(node, settings);
            } else if (table == "http" && key.str() == "timeout_s") {
                const auto seconds = node.value<std::int64_t>();
                if (!node.is_integer() || !seconds || *seconds < 1 || *seconds > 3600)
                    wrong = QStringLiteral("a whole number of seconds, 1 to 3600, is needed");
                else
                    settings.clientTimeout = std::chrono::seconds(*seconds);
            } else if (table == "store" && key.str() == "path") {
                if (!node.is_string() || node.value<std::string_view>().value_or("").empty())
                    wrong = QStringLiteral("a path is needed");
                else
                    settings.storePath = QDir(folder).absoluteFilePath(
                        Text(node.value<std::string_view>().value_or("")));
            } else if (table == "users" && key.str() == "file") {
                if (!node.is_string() || node.value<std::string_view>().value_or("").empty())
                    wrong = QStringLiteral("a path is needed");
                else
                    settings.usersPath = QDir(folder).absoluteFilePath(
                        Text(node.value<std::string_view>().value_or("")));
            } else if (table == "users" && key.str() == "session_h") {
                const auto hours = node.value<std::int64_t>();
                if (!node.is_integer() || !hours || *hours < 1 || *hours > 720)
                    wrong = QStringLiteral("a whole number of hours, 1 to 720, is needed");
                else
                    settings.sessionLength = std::chrono::hours(*hours);
            } else if (table == "store" && key.str() == "keep_days") {
                const auto days = node.value<std::int64_t>();
                if (!node.is_integer() || !days || *days < 1 || *days > 3650)
                    wrong = QStringLiteral("a whole number of days, 1 to 3650, is needed");
                else
                    settings.keepDays = static_cast<int>(*days);
            } else {
                return TableRefusal{key.source().begin.line,
                                    name + QStringLiteral(": unknown key")};
            }
            if (wrong) return TableRefusal{LineOf(node), name + QStringLiteral(": ") + *wrong};
        }
    }
    if (!file.get("mqtt"))
        return TableRefusal{1, QStringLiteral("[mqtt] url: the broker's address is needed")};
    if (settings.storePath.isEmpty())
        return TableRefusal{1,
                            QStringLiteral("[store] path: where to keep the readings is needed")};
    return std::nullopt;
}

}  // namespace

std::variant<OfficeSettings, QString> ReadOfficeSettings(const QString& path) {
    OfficeSettings settings;
    if (auto refused =
            ReadSettingsFile(path, QStringLiteral("settings file"),
                             [&settings](const toml::table& file, const QString& folder) {
                                 return Check(file, folder, settings);
                             }))
        return *std::move(refused);
    return settings;
}
