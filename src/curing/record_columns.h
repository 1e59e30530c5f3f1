// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "controller/controller_state.h"
#include "controller/values.h"
#include "curing/curing_record.h"
#include "curing/stored_reading.h"

// The curing record's columns, once: the time, the action, the three readings, and the six
// settings in the order a send writes them. The writer, the reader, the broker's payloads, a
// command's checks, the planner and the office all take them from here.

inline constexpr std::array<const char*, 2> LeadColumns{"time", "action"};

// A reading's column: its name and unit, what it measures (the names Home Assistant's device
// classes give), its title on the pour's entities, its place in a record's moment, and its text
// as a status read or a poll writes it.
struct ReadingColumn {
    const char* name;
    const char* object;  // the reading's own name, for an entity: "concrete"
    const char* title;   // Czech, as the pour's entities are named
    const char* unit;
    const char* quantity;  // "temperature", "current"
    double CuringRecord::*field;
    QString (*text)(const ControllerReadings&, StoredReading::Kind);
};
inline constexpr std::array<ReadingColumn, 3> ReadingColumns{{
    {"concrete_c", "concrete", "Teplota betonu", "°C", "temperature", &CuringRecord::concrete,
     [](const ControllerReadings& readings, StoredReading::Kind) {
         return QString::number(readings.ConcreteTemperature);
     }},
    // A poll carries no ambient fraction: its line gives the whole degrees it did carry.
    {"ambient_c", "ambient", "Okolní teplota", "°C", "temperature", &CuringRecord::ambient,
     [](const ControllerReadings& readings, StoredReading::Kind kind) {
         return kind == StoredReading::Kind::Status
                    ? AmbientText(readings.AmbientWhole, readings.AmbientFraction)
                    : QString::number(readings.AmbientWhole);
     }},
    {"current_a", "current", "Proud výstupním vedením", "A", "current", &CuringRecord::current,
     [](const ControllerReadings& readings, StoredReading::Kind) {
         return QString::number(readings.LineCurrent);
     }},
}};
inline constexpr std::size_t FirstReadingColumn = LeadColumns.size();

// The six settings in the record's columns and units (the no-heat limit below zero), each there
// or not: what an event line may carry beside its action.
struct RecordSettings {
    std::optional<int> powerPercent;    // power_pct
    std::optional<int> setpoint;        // setpoint_c
    std::optional<int> heatingAllowed;  // heating_allowed
    std::optional<int> noHeatBelow;     // no_heat_below_c
    std::optional<int> hysteresis;      // hysteresis_c
    std::optional<int> illumination;    // illumination

    friend bool operator==(const RecordSettings&, const RecordSettings&) = default;
};

// A setting's column: its name, its place in RecordSettings and in the controller's settings,
// and the sign the record writes it with (the controller keeps the no-heat limit as degrees below
// zero, the record as the temperature it is).
struct SettingColumn {
    const char* name;
    std::optional<int> RecordSettings::*field;
    std::int32_t ControllerSettings::*controller;
    int sign;
    SettingRange range;  // the controller's
};
inline constexpr std::array<SettingColumn, 6> SettingColumns{{
    {"power_pct", &RecordSettings::powerPercent, &ControllerSettings::PowerPercent, 1, PowerRange},
    {"setpoint_c", &RecordSettings::setpoint, &ControllerSettings::ConcreteSetpoint, 1,
     SetpointRange},
    {"heating_allowed", &RecordSettings::heatingAllowed, &ControllerSettings::HeatingEnabled, 1,
     HeatingRange},
    {"no_heat_below_c", &RecordSettings::noHeatBelow, &ControllerSettings::NoHeatLimit, -1,
     NoHeatLimitRange},
    {"hysteresis_c", &RecordSettings::hysteresis, &ControllerSettings::Hysteresis, 1,
     HysteresisRange},
    {"illumination", &RecordSettings::illumination, &ControllerSettings::BacklightMode, 1,
     BacklightRange},
}};

inline constexpr std::size_t FirstSettingColumn = FirstReadingColumn + ReadingColumns.size();
inline constexpr std::size_t RecordColumnCount = FirstSettingColumn + SettingColumns.size();

constexpr const SettingColumn& ColumnOf(std::int32_t ControllerSettings::*setting) {
    for (const SettingColumn& column : SettingColumns)
        if (column.controller == setting) return column;
    return SettingColumns.front();
}
// Its field's place on a line.
constexpr std::size_t FieldOf(std::int32_t ControllerSettings::*setting) {
    for (std::size_t at = 0; at < SettingColumns.size(); ++at)
        if (SettingColumns[at].controller == setting) return FirstSettingColumn + at;
    return FirstSettingColumn;
}

// The header line, without its end.
const QByteArray& RecordHeader();

// A setting in the record's terms and back.
constexpr int RecordValue(const SettingColumn& column, std::int32_t controllerValue) {
    return column.sign * controllerValue;
}
constexpr std::int32_t ControllerValue(const SettingColumn& column, int recordValue) {
    return column.sign * recordValue;
}
// What a command or a plan may set it to, in the record's terms.
constexpr SettingRange RecordRange(const SettingColumn& column) {
    const int a = RecordValue(column, column.range.lowest);
    const int b = RecordValue(column, column.range.highest);
    return {a < b ? a : b, a < b ? b : a, column.range.step};
}

RecordSettings RecordSettingsOf(const ControllerSettings& settings);
// `settings` with those `change` names, in the controller's terms.
ControllerSettings WithSettings(ControllerSettings settings, const RecordSettings& change);
// The air (°C) at or below which the controller does not heat.
int NoHeatBelowC(const ControllerSettings& settings);
