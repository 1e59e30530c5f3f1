// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

#include "curing/pour_file.h"

// Every alarm once: the id the record, the broker and the office know it by, what a log line
// says of it, and its title in each language a person reads it in. A new alarm is a row here
// (and its rule in the watch).

enum class AlarmId {
    ConcreteCold,
    ConcreteHot,
    CoolingFast,
    HeaterIdle,
    ControllerSilent,
    SupplyShort,
};

struct AlarmEntry {
    AlarmId id;
    const char* name;     // "concrete-cold"
    const char* cause;    // "concrete too cold"
    const char* czech;    // UTF-8
    const char* english;  // the window's and the office page's English
};

inline constexpr std::array<AlarmEntry, 6> AlarmCatalogue{{
    {AlarmId::ConcreteCold, "concrete-cold", "concrete too cold", "Beton je příliš studený",
     "Concrete too cold"},
    {AlarmId::ConcreteHot, "concrete-hot", "concrete too hot", "Beton je příliš horký",
     "Concrete too hot"},
    {AlarmId::CoolingFast, "cooling-fast", "cooling too fast", "Beton chladne příliš rychle",
     "Concrete cooling too fast"},
    {AlarmId::HeaterIdle, "heater-idle", "heater not heating", "Topení nehřeje",
     "Heater not heating"},
    {AlarmId::ControllerSilent, "controller-silent", "controller silent", "Regulátor neodpovídá",
     "Controller not answering"},
    // The plan finds that the minimum cannot be kept with the power at hand: within the
    // supply's limit, or with the heater's own.
    {AlarmId::SupplyShort, "supply-short", "supply too small to keep the concrete warm",
     "Příkon nestačí udržet beton v teple", "Supply too small to keep the concrete warm"},
}};

const AlarmEntry& AlarmEntryOf(AlarmId id);
std::optional<AlarmId> AlarmFromName(QStringView name);

// The id the record and the broker know it by ("concrete-cold").
QString AlarmName(AlarmId id);
// What a log line says ("concrete too cold").
QString AlarmCause(AlarmId id);
// What a person reads ("Beton je příliš studený"); Czech on the record's report, at the broker and
// in the monitor.
QString AlarmTitle(AlarmId id, WindowLanguage language = WindowLanguage::Czech);
// The title of an alarm a record names, which may be one this program does not know.
std::optional<QString> AlarmTitleOf(QStringView name,
                                    WindowLanguage language = WindowLanguage::Czech);
