// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <toml++/toml.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "curing/pour_file.h"

// The programs' settings files in TOML (a pour file, the office's settings), read and refused
// the same way: one line naming the file, the line and what is wrong.

// The first thing found wrong in a file, with the line it stands on.
struct TableRefusal {
    std::uint32_t line;
    QString text;
};

// Checks a parsed file whose relative paths are taken from `folder`.
using SettingsCheck =
    std::function<std::optional<TableRefusal>(const toml::table& file, const QString& folder)>;

// `text`, the file at `path`, parsed and checked: "path:line: what" for a syntax error or the
// check's refusal, or nothing.
std::optional<QString> ParseSettings(std::string_view text, const QString& path,
                                     const SettingsCheck& check);
// The file at `path` read and then parsed and checked as above; a folder, a file that cannot be
// read or one larger than any settings file is refused too ("is larger than any `kind` ...").
std::optional<QString> ReadSettingsFile(const QString& path, const QString& kind,
                                        const SettingsCheck& check);

// The [mqtt] table of another program's settings file (the office's), read key by key as a pour
// file's, with its paths taken from `folder`. The first wrong key's line and what is wrong with
// it ("[mqtt] url: ..."), or nothing; `settings` then holds the table.
std::optional<TableRefusal> ReadBrokerTable(const toml::table& mqtt, const QString& folder,
                                            BrokerSettings& settings);

// A list of names (pours, sites), each a string of 1 to 200 bytes; none for anything else.
std::optional<QStringList> NameList(const toml::node& node);
