// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/record_columns.h"

// Builds the header and carries the settings between the controller's terms and the record's by
// walking the shared column tables, so their order and signs are decided there alone.
const QByteArray& RecordHeader() {
    static const QByteArray header = [] {
        QByteArray line;
        for (const char* name : LeadColumns) line += QByteArray(name) + ',';
        for (const ReadingColumn& column : ReadingColumns) line += QByteArray(column.name) + ',';
        for (const SettingColumn& column : SettingColumns) line += QByteArray(column.name) + ',';
        // Each name brought its own comma; the last one goes.
        line.chop(1);
        return line;
    }();
    return header;
}

RecordSettings RecordSettingsOf(const ControllerSettings& settings) {
    RecordSettings record;
    for (const SettingColumn& column : SettingColumns)
        record.*column.field = RecordValue(column, settings.*column.controller);
    return record;
}

// A field that `change` leaves empty keeps the value already in `settings`.
ControllerSettings WithSettings(ControllerSettings settings, const RecordSettings& change) {
    for (const SettingColumn& column : SettingColumns)
        if (const std::optional<int>& value = change.*column.field)
            settings.*column.controller = ControllerValue(column, *value);
    return settings;
}

// The column's sign is -1, so a stored limit of 5 comes back as -5.
int NoHeatBelowC(const ControllerSettings& settings) {
    return RecordValue(ColumnOf(&ControllerSettings::NoHeatLimit), settings.NoHeatLimit);
}
