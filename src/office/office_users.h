// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>
#include <vector>

// The people of the office page, in a TOML file the service reads ([users] file): one [[user]]
// table a person, with a name, a role, the pours (or "*" for all) and the sites they may act on,
// and an Argon2id hash of the password. Without such a file the page is read-only for everyone.
//
//     [[user]]
//     name = "novak"
//     role = "operator"
//     pours = ["strop-2np"]
//     sites = ["Bytový dům Dlouhá"]
//     hash = "$argon2id$v=19$m=19456,t=2,p=1$..."

// viewer: sees; operator: also commands and acknowledges; admin: also manages users.
enum class Role { Viewer, Operator, Admin };

struct OfficeUser {
    QString name;  // 1 to 64 of a-z, 0-9, '.', '_', '-'
    Role role = Role::Viewer;
    QStringList pours;  // "*" for every pour
    QStringList sites;
    QByteArray hash;  // Argon2id, in its encoded form

    friend bool operator==(const OfficeUser&, const OfficeUser&) = default;
};

QString RoleName(Role role);
std::optional<Role> RoleNamed(QStringView name);
bool IsUserName(const QString& name);

// Whether `user` may command and acknowledge on pour `pour` of site `site`: an operator or an
// admin to whom the pour or its site is given.
bool MayAct(const OfficeUser& user, const QString& pour, const QString& site);

// The users in the file at `path`, or one line that names the file, the line and what is wrong.
std::variant<std::vector<OfficeUser>, QString> ReadUsers(const QString& path);

// An Argon2id hash of `password` with a fresh salt from the system's random source, at the cost
// OWASP gives for Argon2id (19 MiB, two passes, one lane).
QByteArray HashPassword(const QByteArray& password);
bool PasswordMatches(const QByteArray& hash, const QByteArray& password);

// `user` with a hash of `password` written into the file at `path` (made when missing, readable
// by its owner alone), in place of any user of that name. The reason when it cannot be.
std::optional<QString> WriteUser(const QString& path, OfficeUser user, const QByteArray& password);
// The file without the user `name`; the reason when it cannot be written.
std::optional<QString> RemoveUser(const QString& path, const QString& name);
