// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/record_writer.h"

void RecordWriter::Take(const StoredReading& reading) {
    Written(reading.settings ? log_.LogStatus(reading.time, reading.readings, *reading.settings)
                             : log_.LogPoll(reading.time, reading.readings));
}

void RecordWriter::TakeAlarm(const QDateTime& when, const QString& id, bool raised,
                             const std::optional<CuringRecord>& moment) {
    Written(log_.LogAlarm(when, id, raised, moment));
}

void RecordWriter::Written(bool written) {
    if (log_.TakeReplaced()) {
        notices_.get().ShowWarning(
            WarningTitle,
            QStringLiteral("Záznam %1 byl smazán, nahrazen nebo zkrácen; další řádky jdou do "
                           "nového souboru téhož jména.")
                .arg(log_.Path()));
        if (replaced_) replaced_();
    }
    if (written) {
        failureShown_ = false;
        return;
    }
    if (failureShown_) return;
    failureShown_ = true;
    notices_.get().ShowError(
        ErrorTitle,
        QStringLiteral("Záznam nelze zapsat: %1 (%2)").arg(log_.Path(), log_.LastError()));
}
