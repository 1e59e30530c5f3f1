// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSaveFile>
#include <QString>

#include "controller/curing_record.h"

// A one-page A4 report of a curing record for the site's papers: its title, the record's name
// and period, the chart of the whole record and its summary. `output` is open; it takes its name
// only once the report is complete, so that a failure never leaves half a report. False, with
// the reason in `error`, when it could not be written. Needs a QApplication.
bool WriteCuringReport(const QString& recordName, const CuringRecordFile& record,
                       const CuringSummary& summary, double datum, QSaveFile& output,
                       QString* error);
