// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <toml++/toml.h>

#include <QString>
#include <cstdint>
#include <optional>

#include "curing/pour_file.h"

// The [mqtt] table of another program's settings file (the office's), read key by key as a pour
// file's, with its paths taken from `folder`. The first wrong key's line and what is wrong with
// it ("[mqtt] url: ..."), or nothing; `settings` then holds the table.
struct TableRefusal {
    std::uint32_t line;
    QString text;
};
std::optional<TableRefusal> ReadBrokerTable(const toml::table& mqtt, const QString& folder,
                                            BrokerSettings& settings);
