// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChart>
#include <QLineSeries>
#include <QLocale>
#include <QScatterSeries>
#include <QValueAxis>
#include <memory>

#include "curing/curing_summary.h"

// The estimated strength of the concrete over the hours since the record began, with the
// targets dashed across and the expected moment of each target not yet reached. The same chart
// is shown in the chart window and drawn into the report.
class StrengthChart {
  public:
    // `numbers`: the locale the axes write their numbers in, as the texts around the chart do.
    explicit StrengthChart(const QLocale& numbers = QLocale(QLocale::Czech,
                                                            QLocale::CzechRepublic));

    // Gives the chart away, to a view or a scene that then owns it; this still draws on it.
    QChart* Release() { return owned_.release(); }

    // The estimate of a record from `startMsecs` to `endMsecs`.
    void Show(const StrengthSummary& strength, qint64 startMsecs, qint64 endMsecs);

  private:
    std::unique_ptr<QChart> owned_;
    QChart* chart_;
    QValueAxis* hours_;
    QValueAxis* mpa_;
    QLineSeries* estimate_;
    QLineSeries* target_;
    QLineSeries* strip_;
    QScatterSeries* expected_;
};
