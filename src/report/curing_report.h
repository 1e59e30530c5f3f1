// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIODevice>
#include <QString>

#include "curing/curing_record.h"
#include "curing/curve_columns.h"

// A one-page A4 report of a curing record for the site's papers: its title, the record's name
// and period, the chart of the whole record and its summary, drawn into `output`, which is open;
// committing it is the caller's. Needs a QApplication.
void WriteCuringReport(const QString& recordName, CurveColumns curve, const CuringSummary& summary,
                       double datum, QIODevice& output);
