// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/record_writer.h"

void RecordWriter::Take(const StoredReading& reading) {
    const bool written = reading.settings
                             ? log_.LogStatus(reading.time, reading.readings, *reading.settings)
                             : log_.LogPoll(reading.time, reading.readings);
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
