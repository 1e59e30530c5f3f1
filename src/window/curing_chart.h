// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChartView>
#include <QWidget>
#include <memory>
#include <optional>

#include "curing/pour_file.h"
#include "plan/pour_plan.h"
#include "report/curing_curve.h"
#include "report/strength_chart.h"

class QComboBox;
class QJsonObject;
class QLabel;
class QPushButton;

// The window "Průběh teplot" beside the operator window: the chart with the pour's limits, a
// choice of the whole record, the last day or the last week, zoom by dragging a box or turning
// the wheel, a reset, and the alarms raised now; with a calibration, the estimated strength
// below it and when each target was or will be reached; with a heating plan, the set point it
// plans ahead and when it expects the target, and in propose mode a button that takes the
// proposal to the settings page.
class CuringChartWindow final : public QWidget {
    Q_OBJECT

  public:
    // `numbers`: the locale the charts' axes write their numbers in, the window's language's.
    explicit CuringChartWindow(const QLocale& numbers = QLocale(QLocale::Czech,
                                                                QLocale::CzechRepublic),
                               QWidget* parent = nullptr);

    CuringCurve& Curve() { return curve_; }
    void ShowLimits(const PourLimits& limits);
    // The estimate of the record from `startMsecs` to `endMsecs`.
    void ShowStrength(const StrengthSummary& strength, qint64 startMsecs, qint64 endMsecs);
    // None before the first estimate.
    QChartView* StrengthView() { return strengthView_; }
    QChartView& View() { return *view_; }
    // A line under the chart with the alarms raised now; none when `text` is empty.
    void ShowAlarms(const QString& text);
    // The broker's connection state, in the status line under the chart.
    void ShowBrokerState(const QString& text);
    // A plan as the planner states it (its JSON object): drawn ahead of the record, and said in
    // a line under the chart. `proposing`: the operator may take its setting to the settings page.
    void ShowPlan(const PourPlan& plan, bool proposing);
    // Until the window has read the controller's settings, its settings page holds none, and a
    // proposal taken there would be sent beside zeros: the button waits, and says why.
    void SetProposalTakeable(bool takeable);

  signals:
    // The operator takes the plan's proposal: the set point in °C, heating allowed (1) or not (0),
    // and the power level in %.
    void ProposalTaken(int setpoint, int heatingAllowed, int powerPercent);

  protected:
    // The wheel over the chart zooms the time around the pointer.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowChosenSpan();

    QLocale numbers_;
    CuringCurve curve_;
    QChartView* view_;
    QComboBox* span_;
    QLabel* alarms_;
    QLabel* broker_;
    QLabel* plan_;
    QPushButton* takeProposal_;
    int proposedSetpoint_ = 0;
    int proposedHeating_ = 0;
    int proposedPower_ = 100;
    // Made with the first estimate: a chart costs milliseconds to make, and most pours have no
    // calibration.
    std::unique_ptr<StrengthChart> strengthChart_;
    QChartView* strengthView_ = nullptr;
    QLabel* strength_;
};
