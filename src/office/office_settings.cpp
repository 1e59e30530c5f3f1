// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_settings.h"

#include <QDir>
#include <QUrl>
#include <algorithm>

#include "curing/settings_file.h"

namespace {

// Turns the office's TOML file into an OfficeSettings, or into one line that says what is wrong.
// ReadOfficeSettings gives Check the parsed file; Check reads the keys of [http], [store] and
// [users] itself, hands [mqtt] to ReadBrokerTable and [notify] to ReadNotify, which calls
// ReadOnCall for the people in it. The first fault ends the reading, and an unknown key is a
// fault, so a misspelt one is not passed over. Rules between keys, and keys that must be there,
// are checked after the loops, when the values have been read. Relative paths are taken from the
// file's folder.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The line where the value begins, not its key; for a table it is the table's own.
std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

// "127.0.0.1:8088", "[::1]:8088" or "0.0.0.0:80".
std::optional<QString> Listen(const toml::node& node, OfficeSettings& settings) {
    // Without this a number or a list would be read as an empty text and refused with a misleading
    // message.
    if (!node.is_string()) return QStringLiteral("a string HOST:PORT is needed");
    const QString text = Text(node.value<std::string_view>().value_or(""));
    // The last colon, since an IPv6 address has colons of its own: "[::1]:8088" is split into
    // "[::1]" and "8088". With no colon the index is -1, and with nothing before it 0; both are
    // refused.
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0) return QStringLiteral("\"%1\" is not HOST:PORT").arg(text);
    QString host = text.left(colon);
    // QHostAddress takes "::1" without the brackets that HOST:PORT puts around it.
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    bool number = false;
    const int port = text.mid(colon + 1).toInt(&number);
    // The constructor parses an address and looks up no name, so "localhost" gives a null address.
    const QHostAddress address(host);
    if (address.isNull())
        return QStringLiteral(
                   "\"%1\" is no IP address (a name is not taken: say which address "
                   "to listen on)")
            .arg(host);
    if (!number || port < 1 || port > 65535)
        return QStringLiteral("\"%1\" names no port 1 to 65535").arg(text);
    // Set together once both halves are good; until then the defaults stand.
    settings.listenAddress = address;
    settings.listenPort = static_cast<quint16>(port);
    return std::nullopt;
}

// Host names, as a Host header gives them without the port.
std::optional<QString> Hosts(const toml::node& node, OfficeSettings& settings) {
    // A single name as a plain string is refused too: hosts = "office" has to be written hosts =
    // ["office"]. An empty list is taken and adds no name.
    const toml::array* names = node.as_array();
    if (!names) return QStringLiteral("a list of host names is needed");
    for (const toml::node& name : *names) {
        // Lower case before the check, so "Office.Example" passes and is kept as "office.example".
        // An entry that is no string becomes an empty text here and is refused below.
        const QString host = Text(name.value<std::string_view>().value_or("")).toLower();
        if (!name.is_string() || host.isEmpty() || host.size() > 253 ||
            !std::all_of(host.begin(), host.end(), [](QChar c) {
                // ASCII only: a name with other letters must be given in its xn-- form. A port is
                // refused with it, as ':' is not among the characters.
                return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                       c == u'-';
            }))
            return QStringLiteral("host names of letters, digits, '.' and '-' are needed");
        settings.hosts << host;
    }
    return std::nullopt;
}

bool IsWebUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") &&
           !url.host().isEmpty();
}

// Reads one [[notify.on_call]] entry into `person`. `line` is where the entry begins, for what is
// missing from it, as a missing key has no line of its own. On a refusal `person` may be half
// filled and must not be used.
std::optional<TableRefusal> ReadOnCall(const toml::table& table, std::uint32_t line,
                                       OnCall& person) {
    for (const auto& [key, node] : table) {
        const QString name = QStringLiteral("[[notify.on_call]] %1").arg(Text(key.str()));
        const std::uint32_t at = LineOf(node);
        // Empty for a value that is no string; the branches that need a string check the type
        // themselves.
        const QString text = Text(node.value<std::string_view>().value_or(""));
        std::optional<QString> wrong;
        if (key.str() == "name") {
            if (!node.is_string() || text.isEmpty() || text.size() > 100)
                wrong = QStringLiteral("a name is needed");
            person.name = text;
        } else if (key.str() == "email") {
            // Mail headers and SMTP commands are lines, so an address with a line break in it
            // would end one and begin another; a space would split it in two.
            if (!node.is_string() || !text.contains(u'@') || text.size() > 254 ||
                text.contains(u'\n') || text.contains(u'\r') || text.contains(u' '))
                wrong = QStringLiteral("an e-mail address is needed");
            person.email = text;
        } else if (key.str() == "webhook") {
            if (!node.is_string() || !IsWebUrl(text))
                wrong = QStringLiteral("an http:// or https:// URL is needed");
            person.webhook = text;
        } else if (key.str() == "pours" || key.str() == "sites") {
            // One reader for both keys, as pours and sites are lists of the same form; no value
            // means that the node is not such a list.
            const std::optional<QStringList> names = NameList(node);
            if (!names)
                wrong = QStringLiteral("a list of names is needed");
            else
                (key.str() == "pours" ? person.pours : person.sites) = *names;
        } else {
            return TableRefusal{at, name + QStringLiteral(": unknown key")};
        }
        // The faults found in the branches are returned here, with the line of the value; an
        // unknown key has returned already.
        if (wrong) return TableRefusal{at, name + QStringLiteral(": ") + *wrong};
    }
    // The loop sees the keys that are there, so what is left out shows only now. The name comes
    // first, because the two messages after it use it to say whose entry is meant.
    if (person.name.isEmpty())
        return TableRefusal{line, QStringLiteral("[[notify.on_call]] name: a name is needed")};
    // One way to reach the person is enough: an entry with a webhook alone passes.
    if (person.email.isEmpty() && person.webhook.isEmpty())
        return TableRefusal{line, QStringLiteral("[[notify.on_call]] %1: an email or a webhook "
                                                 "is needed")
                                      .arg(person.name)};
    // A person on call for nothing would be skipped without a word, so the entry is refused
    // instead.
    if (person.pours.isEmpty() && person.sites.isEmpty())
        return TableRefusal{line, QStringLiteral("[[notify.on_call]] %1: pours or sites are "
                                                 "needed (\"*\" for every pour)")
                                      .arg(person.name)};
    return std::nullopt;
}

// Reads [notify] into `notify`, with the people on call in the order they are listed. The rules
// that join two or more keys stand after the loop.
std::optional<TableRefusal> ReadNotify(const toml::table& table, const QString& folder,
                                       NotifySettings& notify) {
    for (const auto& [key, node] : table) {
        const QString name = QStringLiteral("[notify] %1").arg(Text(key.str()));
        const std::uint32_t at = LineOf(node);
        const QString text = Text(node.value<std::string_view>().value_or(""));
        std::optional<QString> wrong;
        if (key.str() == "smtp_url") {
            // Strict parsing refuses a malformed address instead of mending it; a host is needed
            // besides the scheme.
            const QUrl url(text, QUrl::StrictMode);
            if (!node.is_string() || !url.isValid() || url.host().isEmpty() ||
                (url.scheme() != u"smtp" && url.scheme() != u"smtps"))
                wrong = QStringLiteral("smtp://HOST[:PORT] or smtps://HOST[:PORT] is needed");
            notify.smtpUrl = text;
        } else if (key.str() == "smtp_user") {
            if (!node.is_string() || text.isEmpty()) wrong = QStringLiteral("a user is needed");
            notify.smtpUser = text;
        } else if (key.str() == "smtp_password_file" || key.str() == "smtp_ca_file") {
            // The two paths share their check and are made absolute from the settings file's
            // folder, so that they do not depend on the directory the service is started in.
            if (!node.is_string() || text.isEmpty()) wrong = QStringLiteral("a path is needed");
            (key.str() == "smtp_ca_file" ? notify.smtpCaFile : notify.smtpPasswordFile) =
                QDir(folder).absoluteFilePath(text);
        } else if (key.str() == "allow_plain_smtp") {
            // A quoted "true" is a string and is refused, not read as a yes.
            if (!node.is_boolean()) wrong = QStringLiteral("true or false is needed");
            notify.allowPlainSmtp = node.value<bool>().value_or(false);
        } else if (key.str() == "from") {
            // A line break is refused, as it would end the mail header that holds the address.
            if (!node.is_string() || !text.contains(u'@') || text.contains(u'\n') ||
                text.contains(u'\r'))
                wrong = QStringLiteral("an e-mail address is needed");
            notify.from = text;
        } else if (key.str() == "page_url") {
            if (!node.is_string() || !IsWebUrl(text))
                wrong = QStringLiteral("an http:// or https:// URL is needed");
            notify.pageUrl = text;
        } else if (key.str() == "repeat_min") {
            // Read as a double, so that both 30 and 0.5 are taken.
            const auto minutes = node.value<double>();
            if (!minutes || *minutes < 0.1 || *minutes > 1440)
                wrong = QStringLiteral("minutes, 0.1 to 1440, are needed");
            else
                notify.repeatMinutes = *minutes;
        } else if (key.str() == "batch_s") {
            // The type is asked for besides the value, since the conversion alone would take 60.0
            // as 60.
            const auto seconds = node.value<std::int64_t>();
            if (!node.is_integer() || !seconds || *seconds < 1 || *seconds > 3600)
                wrong = QStringLiteral("a whole number of seconds, 1 to 3600, is needed");
            else
                notify.batchSeconds = static_cast<int>(*seconds);
        } else if (key.str() == "on_call") {
            // Checked before the loop, which takes each entry as a table without asking again.
            if (!node.is_array_of_tables()) {
                wrong = QStringLiteral("[[notify.on_call]] tables are needed");
            } else {
                for (const toml::node& entry : *node.as_array()) {
                    OnCall person;
                    // Returned as it is: ReadOnCall has already named the key and the line within
                    // the entry.
                    if (auto refused = ReadOnCall(*entry.as_table(), LineOf(entry), person))
                        return refused;
                    notify.onCall.push_back(std::move(person));
                }
            }
        } else {
            return TableRefusal{at, name + QStringLiteral(": unknown key")};
        }
        if (wrong) return TableRefusal{at, name + QStringLiteral(": ") + *wrong};
    }
    // A mail server is needed once somebody has an e-mail address; with webhooks alone, smtp_url
    // and from may be left out.
    const bool mails = std::ranges::any_of(
        notify.onCall, [](const OnCall& person) { return !person.email.isEmpty(); });
    if (mails && (notify.smtpUrl.isEmpty() || notify.from.isEmpty()))
        return TableRefusal{LineOf(table),
                            QStringLiteral("[notify] smtp_url: e-mail needs the mail "
                                           "server and a from address")};
    if (notify.smtpUrl.startsWith(QStringLiteral("smtp://")) && notify.allowPlainSmtp &&
        !notify.smtpPasswordFile.isEmpty())
        return TableRefusal{LineOf(table), QStringLiteral("[notify] allow_plain_smtp: a password "
                                                          "is never sent without TLS")};
    return std::nullopt;
}

// Walks the tables and stops at the first refusal, which may leave `settings` partly filled.
std::optional<TableRefusal> Check(const toml::table& file, const QString& folder,
                                  OfficeSettings& settings) {
    for (const auto& [tableKey, tableNode] : file) {
        const std::string_view table = tableKey.str();
        // A key above the first table header, such as a bare listen = "...", is told apart from a
        // table of an unknown name. A table written as [[http]] is an array, no table, and is
        // refused as such a key.
        if (!tableNode.is_table() || (table != "mqtt" && table != "http" && table != "store" &&
                                      table != "users" && table != "notify"))
            return TableRefusal{
                // The key's line, because the value of a misplaced key may begin elsewhere.
                tableKey.source().begin.line,
                tableNode.is_table()
                    ? QStringLiteral("unknown table [%1]").arg(Text(table))
                    : QStringLiteral("%1: unknown key outside a table").arg(Text(table))};
        // Read by the broker table's own reader, which reports its faults itself; `continue` keeps
        // its keys from the loop below, which would call them unknown.
        if (table == "mqtt") {
            if (auto refused = ReadBrokerTable(*tableNode.as_table(), folder, settings.broker))
                return refused;
            continue;
        }
        if (table == "notify") {
            // Made before the reading, so that an empty [notify] still counts as given; without
            // the table, `notify` stays without a value.
            settings.notify.emplace();
            if (auto refused = ReadNotify(*tableNode.as_table(), folder, *settings.notify))
                return refused;
            continue;
        }
        for (const auto& [key, node] : *tableNode.as_table()) {
            // The start of a refusal, such as "[http] listen", joined below with what is wrong.
            const QString name = QStringLiteral("[%1] %2").arg(Text(table), Text(key.str()));
            std::optional<QString> wrong;
            if (table == "http" && key.str() == "listen") {
                wrong = Listen(node, settings);
            } else if (table == "http" && key.str() == "hosts") {
                wrong = Hosts(node, settings);
            } else if (table == "http" && key.str() == "timeout_s") {
                // The range is checked in 64 bits before the value is taken; 10.0 is refused,
                // being no integer.
                const auto seconds = node.value<std::int64_t>();
                if (!node.is_integer() || !seconds || *seconds < 1 || *seconds > 3600)
                    wrong = QStringLiteral("a whole number of seconds, 1 to 3600, is needed");
                else
                    settings.clientTimeout = std::chrono::seconds(*seconds);
            } else if (table == "store" && key.str() == "path") {
                // An empty path is refused here, as from the folder it would become the folder
                // itself.
                if (!node.is_string() || node.value<std::string_view>().value_or("").empty())
                    wrong = QStringLiteral("a path is needed");
                else
                    settings.storePath = QDir(folder).absoluteFilePath(
                        Text(node.value<std::string_view>().value_or("")));
            } else if (table == "users" && key.str() == "file") {
                // The same rule as for the store's path: not empty, and absolute from the settings
                // file's folder.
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
                // The limits come before the narrowing to int, so a huge number is refused and not
                // cut.
                const auto days = node.value<std::int64_t>();
                if (!node.is_integer() || !days || *days < 1 || *days > 3650)
                    wrong = QStringLiteral("a whole number of days, 1 to 3650, is needed");
                else
                    settings.keepDays = static_cast<int>(*days);
            } else {
                // The combination of table and key counts: "path" is known in [store] but refused
                // in [http].
                return TableRefusal{key.source().begin.line,
                                    name + QStringLiteral(": unknown key")};
            }
            if (wrong) return TableRefusal{LineOf(node), name + QStringLiteral(": ") + *wrong};
        }
    }
    if (!file.get("mqtt"))
        return TableRefusal{1, QStringLiteral("[mqtt] url: the broker's address is needed")};
    // Catches a missing [store] as well as one without a path; an empty path was refused in the
    // loop.
    if (settings.storePath.isEmpty())
        return TableRefusal{1,
                            QStringLiteral("[store] path: where to keep the readings is needed")};
    return std::nullopt;
}

}  // namespace

// Check fills `settings` through the reference while ReadSettingsFile runs. After a refusal the
// half-filled settings are dropped and the caller gets the text alone.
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
