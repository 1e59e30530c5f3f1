// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChart>
#include <QDateTime>
#include <QIODevice>
#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>

#include "curing/curing_summary.h"
#include "curing/curve_columns.h"
#include "curing/pour_file.h"

// What the report of a curing record shows.
struct ReportContent {
    QString recordName;  // the record's file name
    Pour pour;           // the site, the element, the limits and the calibration
    MaturitySettings maturity;
    CuringSummary summary;  // with the record's SHA-256
    CurveColumns curve;
    // The site's outdoor sensor, as the record's air lines give it: ms since 1970 UTC, °C.
    std::vector<std::pair<qint64, double>> siteAir;
    QString version;  // the program's
    QDateTime made;
};

// A chart drawn once into a picture `width` pixels wide, as the report holds it, laid out first at
// the size the report gives its charts; `over` draws on the picture while the chart still lives,
// at the picture's scale. The chart is gone afterwards.
QImage ChartPicture(QChart* chart, int width,
                    const std::function<void(QPainter&, double)>& over = {});

// The report of a curing record that a site signs: an A4 document in Czech of as many pages as
// it needs, drawn into `output`, which is open; committing it is the caller's. Needs a
// QApplication.
void WriteCuringReport(ReportContent content, QIODevice& output);
