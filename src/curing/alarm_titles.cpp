// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/alarm_titles.h"

#include <array>
#include <utility>

std::optional<QString> AlarmTitleOf(QStringView id) {
    static constexpr std::array<std::pair<const char*, const char*>, 5> Titles{{
        {"concrete-cold", "Beton je příliš studený"},
        {"concrete-hot", "Beton je příliš horký"},
        {"cooling-fast", "Beton chladne příliš rychle"},
        {"heater-idle", "Topení nehřeje"},
        {"controller-silent", "Regulátor neodpovídá"},
    }};
    for (const auto& [name, title] : Titles)
        if (id == QLatin1String(name)) return QString::fromUtf8(title);
    return std::nullopt;
}
