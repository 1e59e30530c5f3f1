// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_users.h"

#include <argon2.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include "curing/settings_file.h"

namespace {

// RoleName reads this table from role to word and RoleNamed from word to role, so what WriteUsers
// puts in the file reads back as the same role. A role without a row here gets an empty name,
// which ReadUser then refuses.
constexpr std::array<std::pair<Role, const char*>, 3> RoleNames{
    {{Role::Viewer, "viewer"}, {Role::Operator, "operator"}, {Role::Admin, "admin"}}};

// OWASP's first choice for Argon2id: 19 MiB, two passes, one lane.
constexpr std::uint32_t MemoryKiB = 19 * 1024;
// argon2id_verify takes the costs from the encoded hash itself, so new values here change only
// hashes made from then on; those already in the file still match.
constexpr std::uint32_t Passes = 2;
constexpr std::uint32_t Lanes = 1;
// HashPassword fills the salt as 32-bit words, so this has to stay a multiple of four: 16 bytes
// are 4 words.
constexpr std::size_t SaltBytes = 16;
constexpr std::size_t HashBytes = 32;

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

// Fills `user` key by key and stops at the first refusal. `line` is where the table begins, used
// when a needed key is absent and there is no node to point at; `pours` and `sites` may be left
// out.
std::optional<TableRefusal> ReadUser(const toml::table& table, std::uint32_t line,
                                     OfficeUser& user) {
    bool hasName = false;
    bool hasHash = false;
    bool hasRole = false;
    for (const auto& [key, node] : table) {
        const QString name = QStringLiteral("[[user]] %1").arg(Text(key.str()));
        const std::uint32_t at = LineOf(node);
        const auto wrong = [&name, at](const QString& what) {
            return TableRefusal{at, name + QStringLiteral(": ") + what};
        };
        if (key.str() == "name") {
            user.name = Text(node.value<std::string_view>().value_or(""));
            if (!node.is_string() || !IsUserName(user.name))
                return wrong(QStringLiteral("1 to 64 of a-z, 0-9, '.', '_' and '-' are needed"));
            hasName = true;
        } else if (key.str() == "role") {
            // A value that is no string reads as "", which matches no role and is refused like an
            // unknown word.
            const std::optional<Role> role =
                RoleNamed(Text(node.value<std::string_view>().value_or("")));
            if (!role) return wrong(QStringLiteral("viewer, operator or admin is needed"));
            user.role = *role;
            hasRole = true;
        } else if (key.str() == "pours" || key.str() == "sites") {
            const std::optional<QStringList> names = NameList(node);
            if (!names) return wrong(QStringLiteral("a list of names is needed"));
            (key.str() == "pours" ? user.pours : user.sites) = *names;
        } else if (key.str() == "hash") {
            // Only the prefix is looked at here. A hash broken further on is read without
            // complaint and then matches no password in PasswordMatches.
            const std::string_view hash = node.value<std::string_view>().value_or("");
            if (!hash.starts_with("$argon2id$"))
                return wrong(QStringLiteral("an Argon2id hash is needed (--add-user makes one)"));
            user.hash = QByteArray(hash.data(), static_cast<qsizetype>(hash.size()));
            hasHash = true;
        } else {
            // A misspelled key such as "pour" stops the reading, rather than leaving the user
            // without the pours that were meant.
            return TableRefusal{LineOf(node), name + QStringLiteral(": unknown key")};
        }
    }
    if (!hasName) return TableRefusal{line, QStringLiteral("[[user]] name: a name is needed")};
    if (!hasRole) return TableRefusal{line, QStringLiteral("[[user]] role: a role is needed")};
    if (!hasHash) return TableRefusal{line, QStringLiteral("[[user]] hash: a hash is needed")};
    return std::nullopt;
}

std::optional<TableRefusal> Check(const toml::table& file, std::vector<OfficeUser>& users) {
    for (const auto& [key, node] : file) {
        // A single [user] table is refused here too, so as_array() and as_table() below give no
        // null.
        if (key.str() != "user" || !node.is_array_of_tables())
            return TableRefusal{
                LineOf(node),
                QStringLiteral("%1: only [[user]] tables are known here").arg(Text(key.str()))};
        std::set<QString> names;
        for (const toml::node& entry : *node.as_array()) {
            OfficeUser user;
            if (auto refused = ReadUser(*entry.as_table(), LineOf(entry), user)) return refused;
            // WriteUser and RemoveUser find a user by name alone, so a name may stand for one
            // entry only.
            if (!names.insert(user.name).second)
                return TableRefusal{
                    LineOf(entry),
                    QStringLiteral("[[user]] name: %1 is given twice").arg(user.name)};
            users.push_back(std::move(user));
        }
    }
    return std::nullopt;
}

toml::array Strings(const QStringList& list) {
    toml::array array;
    for (const QString& item : list) array.push_back(item.toStdString());
    return array;
}

}  // namespace

QString RoleName(Role role) {
    for (const auto& [known, name] : RoleNames)
        if (known == role) return QLatin1String(name);
    return {};
}

// The match is exact: "admin" gives a role, "Admin" gives none.
std::optional<Role> RoleNamed(QStringView name) {
    for (const auto& [role, known] : RoleNames)
        if (name == QLatin1String(known)) return role;
    return std::nullopt;
}

// Plain ranges rather than Unicode's letter classes: "anna-2" passes, "Anna" and "é" do not. Two
// names thus cannot differ by case alone.
bool IsUserName(const QString& name) {
    return !name.isEmpty() && name.size() <= 64 && std::ranges::all_of(name, [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' ||
               c == u'-';
    });
}

// A viewer is refused whatever the lists hold; an operator and an admin alike need the pour or its
// site listed. With `sites` {"north"} and no `pours`, a user may act on each pour whose site is
// "north". "*" stands for every pour in `pours` only, and a pour without a site is never matched
// by site.
bool MayAct(const OfficeUser& user, const QString& pour, const QString& site) {
    if (user.role == Role::Viewer) return false;
    return user.pours.contains(QStringLiteral("*")) || user.pours.contains(pour) ||
           (!site.isEmpty() && user.sites.contains(site));
}

// Check appends to `users` as it goes, so after a refusal the list may be half filled; only the
// reason is returned then.
std::variant<std::vector<OfficeUser>, QString> ReadUsers(const QString& path) {
    std::vector<OfficeUser> users;
    if (auto refused = ReadSettingsFile(
            path, QStringLiteral("users file"),
            [&users](const toml::table& file, const QString&) { return Check(file, users); }))
        return *std::move(refused);
    return users;
}

// Gives the encoded form, which carries costs and salt along with the hash, or an empty array when
// Argon2 fails. The salt is drawn anew each time, so one password hashed twice gives two different
// texts.
QByteArray HashPassword(const QByteArray& password) {
    std::array<std::uint32_t, SaltBytes / 4> salt{};
    QRandomGenerator::system()->fillRange(salt.data(), salt.size());
    QByteArray encoded(static_cast<qsizetype>(argon2_encodedlen(Passes, MemoryKiB, Lanes, SaltBytes,
                                                                HashBytes, Argon2_id)),
                       '\0');
    if (argon2id_hash_encoded(Passes, MemoryKiB, Lanes, password.constData(),
                              static_cast<std::size_t>(password.size()), salt.data(), SaltBytes,
                              HashBytes, encoded.data(),
                              static_cast<std::size_t>(encoded.size())) != ARGON2_OK)
        return {};
    return QByteArray(encoded.constData());  // up to its terminating zero
}

// False covers a malformed hash or a failure inside Argon2 as well as a wrong password. Each check
// repeats the whole hashing at the costs in `hash`, 19 MiB for those made here.
bool PasswordMatches(const QByteArray& hash, const QByteArray& password) {
    return !hash.isEmpty() &&
           argon2id_verify(hash.constData(), password.constData(),
                           static_cast<std::size_t>(password.size())) == ARGON2_OK;
}

namespace {

// Writes the whole file anew from `users`, so comments added to it by hand are lost. None means
// success.
std::optional<QString> WriteUsers(const QString& path, const std::vector<OfficeUser>& users) {
    toml::array tables;
    for (const OfficeUser& known : users) {
        toml::table table{{"name", known.name.toStdString()},
                          {"role", RoleName(known.role).toStdString()},
                          {"hash", known.hash.toStdString()}};
        // An absent key reads back as an empty list, so nothing is lost by leaving it out.
        if (!known.pours.isEmpty()) table.insert("pours", Strings(known.pours));
        if (!known.sites.isEmpty()) table.insert("sites", Strings(known.sites));
        tables.push_back(std::move(table));
    }
    std::ostringstream text;
    text << "# The office page's users: written by ovladani-office --add-user and its page.\n"
         << toml::toml_formatter(toml::table{{"user", std::move(tables)}}) << '\n';
    // The text goes to a temporary file that commit() renames over the old one; after a failure
    // the former users file is still there whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    // Set before the text is written, so that the hashes go into a file already limited to its
    // owner.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QByteArray::fromStdString(text.str()));
    // QSaveFile remembers a failed write and commit() then fails, so this one check covers both.
    if (!file.commit()) return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

// A missing file counts as no users, which lets WriteUser add the first one.
std::variant<std::vector<OfficeUser>, QString> UsersThere(const QString& path) {
    if (!QFile::exists(path)) return std::vector<OfficeUser>{};
    return ReadUsers(path);
}

}  // namespace

// Adds the user or replaces the one of that name entirely: role, pours, sites and hash come from
// this call, nothing is merged. A file that cannot be read ends the call before anything is
// written.
std::optional<QString> WriteUser(const QString& path, OfficeUser user, const QByteArray& password) {
    if (!IsUserName(user.name))
        return QStringLiteral("%1: 1 to 64 of a-z, 0-9, '.', '_' and '-' are needed")
            .arg(user.name.left(64));
    if (password.size() < 8) return QStringLiteral("the password needs 8 characters at least");
    auto read = UsersThere(path);
    if (const QString* wrong = std::get_if<QString>(&read)) return *wrong;
    std::vector<OfficeUser> users = std::get<std::vector<OfficeUser>>(std::move(read));
    // Hashing is the costly step, so it comes after the checks; a hash the caller left in `user`
    // is overwritten.
    user.hash = HashPassword(password);
    if (user.hash.isEmpty()) return QStringLiteral("cannot hash the password");
    std::erase_if(users, [&user](const OfficeUser& known) { return known.name == user.name; });
    users.push_back(std::move(user));
    return WriteUsers(path, users);
}

std::optional<QString> RemoveUser(const QString& path, const QString& name) {
    auto read = UsersThere(path);
    if (const QString* wrong = std::get_if<QString>(&read)) return *wrong;
    std::vector<OfficeUser> users = std::get<std::vector<OfficeUser>>(std::move(read));
    // When nobody has the name, the file is left untouched.
    if (std::erase_if(users, [&name](const OfficeUser& known) { return known.name == name; }) == 0)
        return QStringLiteral("%1: no such user").arg(name.left(64));
    return WriteUsers(path, users);
}
