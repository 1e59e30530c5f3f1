// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChartView>
#include <QWidget>
#include <optional>

#include "report/curing_curve.h"

class QComboBox;
class QLabel;

// The window "Průběh teplot" beside the operator window: the chart, a choice of the whole record,
// the last day or the last week, zoom by dragging a box or turning the wheel, a reset, and the
// alarms raised now.
class CuringChartWindow final : public QWidget {
    Q_OBJECT

  public:
    explicit CuringChartWindow(QWidget* parent = nullptr);

    CuringCurve& Curve() { return curve_; }
    // Draws a record's earlier readings, before any new one. Empty, with the reason in `error`,
    // when it cannot be read.
    std::optional<RecordReading> DrawHistory(const QString& recordPath, QString* error);
    QChartView& View() { return *view_; }
    // A line under the chart with the alarms raised now; none when `text` is empty.
    void ShowAlarms(const QString& text);
    // The broker's connection state, in the status line under the chart.
    void ShowBrokerState(const QString& text);

  protected:
    // The wheel over the chart zooms the time around the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowChosenSpan();

    CuringCurve curve_;
    QChartView* view_;
    QComboBox* span_;
    QLabel* alarms_;
    QLabel* broker_;
};
