// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/alarm_titles.h"

#include <QCoreApplication>
#include <array>
#include <utility>

std::optional<QString> AlarmTitleOf(QStringView id) {
    static constexpr std::array<std::pair<const char*, const char*>, 5> Titles{{
        {"concrete-cold", QT_TRANSLATE_NOOP("Alarms", "Beton je příliš studený")},
        {"concrete-hot", QT_TRANSLATE_NOOP("Alarms", "Beton je příliš horký")},
        {"cooling-fast", QT_TRANSLATE_NOOP("Alarms", "Beton chladne příliš rychle")},
        {"heater-idle", QT_TRANSLATE_NOOP("Alarms", "Topení nehřeje")},
        {"controller-silent", QT_TRANSLATE_NOOP("Alarms", "Regulátor neodpovídá")},
    }};
    for (const auto& [name, title] : Titles)
        // In the window's language where it has one (the report and the monitor install none).
        if (id == QLatin1String(name)) return QCoreApplication::translate("Alarms", title);
    return std::nullopt;
}
