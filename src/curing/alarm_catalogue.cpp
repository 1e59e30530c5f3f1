// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/alarm_catalogue.h"

#include <algorithm>

// Looks alarms up in the one table by a linear scan, by id or by name, and the other functions
// read their texts from the row found. The result is dereferenced unchecked, so an AlarmId must
// have a row.
const AlarmEntry& AlarmEntryOf(AlarmId id) {
    return *std::find_if(AlarmCatalogue.begin(), AlarmCatalogue.end(),
                         [id](const AlarmEntry& entry) { return entry.id == id; });
}

std::optional<AlarmId> AlarmFromName(QStringView name) {
    for (const AlarmEntry& entry : AlarmCatalogue)
        if (name == QLatin1String(entry.name)) return entry.id;
    return std::nullopt;
}

QString AlarmName(AlarmId id) {
    return QString::fromLatin1(AlarmEntryOf(id).name);
}

QString AlarmCause(AlarmId id) {
    return QString::fromLatin1(AlarmEntryOf(id).cause);
}

QString AlarmTitle(AlarmId id, WindowLanguage language) {
    const AlarmEntry& entry = AlarmEntryOf(id);
    // The titles are UTF-8, unlike the Latin-1 names and causes, hence the different conversion.
    return QString::fromUtf8(language == WindowLanguage::English ? entry.english : entry.czech);
}

std::optional<QString> AlarmTitleOf(QStringView name, WindowLanguage language) {
    if (const std::optional<AlarmId> id = AlarmFromName(name)) return AlarmTitle(*id, language);
    return std::nullopt;
}
