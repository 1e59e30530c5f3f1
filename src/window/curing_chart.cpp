// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/curing_chart.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <cmath>

#include "report/czech_text.h"

namespace {

// However far the wheel zooms in, the chart shows at least this span.
constexpr double NarrowestMsecs = 5 * 60'000;

}  // namespace

// Builds every widget except the strength chart, which ShowStrength adds later; the lines for
// alarms, strength, plan and broker start hidden until their Show methods have something to say.
// The members initialise in the order the class declares them, so curve_ must stay declared before
// view_, which is built around the chart curve_ releases.
CuringChartWindow::CuringChartWindow(const QLocale& numbers, QWidget* parent)
    : QWidget(parent),
      numbers_(numbers),
      curve_(numbers),
      // Made with their charts: a view made without one makes a chart of its own, which
      // setChart() would orphan.
      view_(new QChartView(curve_.Release())),
      span_(new QComboBox),
      alarms_(new QLabel),
      broker_(new QLabel),
      plan_(new QLabel),
      takeProposal_(new QPushButton(tr("Převzít návrh do nastavení"))),
      strength_(new QLabel) {
    setObjectName(QStringLiteral("CuringChart"));
    setWindowTitle(tr("Průběh teplot"));
    span_->setObjectName(QStringLiteral("Span"));
    span_->addItems({tr("Celý záznam"), tr("Posledních 24 h"), tr("Posledních 7 dní")});
    auto* reset = new QPushButton(tr("Zrušit přiblížení"));
    reset->setObjectName(QStringLiteral("ResetZoom"));
    auto* choices = new QHBoxLayout;
    choices->addWidget(new QLabel(tr("Zobrazit:")));
    choices->addWidget(span_);
    choices->addWidget(reset);
    choices->addStretch();
    // ShowStrength casts layout() back to QVBoxLayout without a check, so the window's own layout
    // has to remain of this type.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(view_);
    alarms_->setObjectName(QStringLiteral("Alarms"));
    alarms_->setWordWrap(true);
    alarms_->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    alarms_->hide();
    layout->addWidget(alarms_);
    strength_->setObjectName(QStringLiteral("Strength"));
    strength_->setWordWrap(true);
    strength_->hide();
    layout->addWidget(strength_);
    plan_->setObjectName(QStringLiteral("Plan"));
    plan_->setWordWrap(true);
    takeProposal_->setObjectName(QStringLiteral("TakeProposal"));
    auto* planLine = new QHBoxLayout;
    // The stretch of 1 gives the text all the spare width, so the button keeps its natural size.
    planLine->addWidget(plan_, 1);
    planLine->addWidget(takeProposal_);
    layout->addLayout(planLine);
    plan_->hide();
    takeProposal_->hide();
    // The lambda reads the members at the click, not now, so it sends the values the latest
    // ShowPlan stored.
    connect(takeProposal_, &QPushButton::clicked, this,
            [this] { emit ProposalTaken(proposedSetpoint_, proposedHeating_, proposedPower_); });
    broker_->setObjectName(QStringLiteral("Broker"));
    broker_->hide();
    layout->addWidget(broker_);

    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);
    // A graphics view gets its wheel events on its viewport, so a filter on view_ itself would not
    // catch them there.
    view_->viewport()->installEventFilter(this);
    // The signal comes only when the index changes; choosing the same span again does nothing, and
    // the reset button is the way to reapply it.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] { ShowChosenSpan(); });
    connect(reset, &QPushButton::clicked, this, [this] { ShowChosenSpan(); });
    resize(760, 520);
}

void CuringChartWindow::ShowLimits(const PourLimits& limits) {
    curve_.ShowLimits(limits.minConcrete, limits.maxConcrete);
}

// The first call makes the chart and its view; later calls only refresh them and the text line
// below.
void CuringChartWindow::ShowStrength(const StrengthSummary& strength, qint64 startMsecs,
                                     qint64 endMsecs) {
    if (!strengthView_) {
        strengthChart_ = std::make_unique<StrengthChart>(numbers_);
        strengthView_ = new QChartView(strengthChart_->Release());
        strengthView_->setObjectName(QStringLiteral("StrengthChart"));
        strengthView_->setRenderHint(QPainter::Antialiasing);
        // Inserting at the index of strength_ puts the chart directly above its text line,
        // wherever that line stands in the column.
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(strength_), strengthView_);
        strengthView_->show();
        strength_->show();
        // Room for the second chart, added once: a window still at its initial 520 pixels becomes
        // 820 high.
        resize(width(), height() + 300);
    }
    strengthChart_->Show(strength, startMsecs, endMsecs);
    // The estimate part is present even without a value, then as a dash; the target and stripping
    // parts are left out when they have no strength.
    QStringList parts{tr("Odhad pevnosti: %1")
                          .arg(strength.now.mpa ? CzechNumber(*strength.now.mpa) +
                                                      (strength.now.beyondCalibration
                                                           ? tr(" MPa (mimo kalibraci)")
                                                           : QStringLiteral(" MPa"))
                                                : QStringLiteral("-"))};
    if (strength.target.mpa)
        parts << tr("cílová %1 MPa: %2")
                     .arg(CzechNumber(*strength.target.mpa), TargetText(strength.target));
    if (strength.strip.mpa)
        parts << tr("k odbednění %1 MPa: %2")
                     .arg(CzechNumber(*strength.strip.mpa), TargetText(strength.strip));
    strength_->setText(parts.join(QStringLiteral("; ")));
}

void CuringChartWindow::ShowAlarms(const QString& text) {
    alarms_->setText(text);
    alarms_->setVisible(!text.isEmpty());
}

void CuringChartWindow::ShowBrokerState(const QString& text) {
    // The prefix keeps the label from ever being empty, so its visibility is decided by the
    // argument.
    broker_->setText(tr("Broker MQTT: ") + text);
    broker_->setVisible(!text.isEmpty());
}

namespace {

// Everything after the first check dereferences plan.setting and relies on that early return.
QString PlanText(const PourPlan& plan, bool planned) {
    if (!planned || !plan.setting)
        return QCoreApplication::translate("CuringChartWindow",
                                           "Plán vytápění: zatím žádný, platí nynější nastavení");
    // A power level below the whole heater's is the supply's limit: the person taking the
    // proposal must see it.
    const QString heating =
        !plan.setting->heating ? QCoreApplication::translate("CuringChartWindow", "zakázáno")
        : plan.setting->power < 100
            ? QCoreApplication::translate("CuringChartWindow", "povoleno na výkon %1 %")
                  .arg(plan.setting->power)
            : QCoreApplication::translate("CuringChartWindow", "povoleno");
    // The arguments fill the lowest places left, so their order matters: with 30 °C and 80 % the
    // first two give "nyní 30 °C, vytápění povoleno na výkon 80 %", and the last call fills %3 and
    // %4 together.
    QString text =
        QCoreApplication::translate("CuringChartWindow",
                                    "Plán vytápění: nyní %1 °C, vytápění %2; %3 MPa do %4: ")
            .arg(plan.setting->setpoint)
            .arg(heating)
            .arg(CzechNumber(plan.targetMpa), CzechMoment(RecordTime(plan.by)));
    // A plan may miss its moment and still have an expected one; only without any expected moment
    // does the text end at the bare statement.
    if (plan.expectedReached)
        text += (plan.feasible ? QCoreApplication::translate("CuringChartWindow", "očekává se %1")
                               : QCoreApplication::translate("CuringChartWindow",
                                                             "nestihne se, očekává se %1"))
                    .arg(CzechMoment(RecordTime(*plan.expectedReached)));
    else
        text += QCoreApplication::translate("CuringChartWindow", "nestihne se");
    return text + QCoreApplication::translate(
                      "CuringChartWindow", "; spotřeba %1 kWh (při nastavení před plánem %2 kWh)")
                      .arg(CzechNumber(plan.energyKwh.value_or(0)),
                           CzechNumber(plan.energyKwhHolding.value_or(0)));
}

}  // namespace

// Hands the steps to the curve, words the plan in its line and keeps its setting for the button. A
// setting of 30 °C with heating at 80 % is kept as 30, 1 and 80; no setting gives 0, 0 and 100. A
// step without heating carries no set point into the course.
void CuringChartWindow::ShowPlan(const PourPlan& plan, bool proposing) {
    CuringCurve::PlannedCourse course;
    for (const PlanStep& step : plan.steps)
        course.steps.push_back({.fromMsecs = step.from.toMSecsSinceEpoch(),
                                .setpoint = step.setting.heating
                                                ? std::optional<double>(step.setting.setpoint)
                                                : std::nullopt});
    // Taken before the course is moved into curve_ below, after which its steps can no longer be
    // relied on.
    const bool planned = !course.steps.empty();
    if (planned) {
        course.endMsecs = plan.by.toMSecsSinceEpoch();
        if (plan.expectedReached) course.expectedMsecs = plan.expectedReached->toMSecsSinceEpoch();
    }
    curve_.ShowPlan(std::move(course));
    plan_->setText(PlanText(plan, planned));
    plan_->show();
    proposedSetpoint_ = plan.setting ? plan.setting->setpoint : 0;
    proposedHeating_ = plan.setting && plan.setting->heating ? 1 : 0;
    proposedPower_ = plan.setting ? plan.setting->power : 100;
    takeProposal_->setVisible(proposing && planned);
}

void CuringChartWindow::SetProposalTakeable(bool takeable) {
    // Only enables or disables; whether the button is seen is up to ShowPlan, so the two may be
    // called in either order.
    takeProposal_->setEnabled(takeable);
    takeProposal_->setToolTip(
        takeable ? QString()
                 : tr("Návrh lze převzít, až bude načten stav regulátoru (Načíst data)."));
}

// Also undoes a zoom of the value axes.
void CuringChartWindow::ShowChosenSpan() {
    // The reset comes first so that the chosen span has the last word on the time axis.
    view_->chart()->zoomReset();
    // Indexed by the combo box, so the order must match the items added in the constructor.
    constexpr std::array<CuringCurve::Span, 3> Spans{
        CuringCurve::Span::Whole, CuringCurve::Span::LastDay, CuringCurve::Span::LastWeek};
    // An empty selection has index -1, which is taken as the whole record.
    curve_.Show(Spans[static_cast<std::size_t>(std::max(0, span_->currentIndex()))]);
}

bool CuringChartWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_->viewport() || event->type() != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QRectF plot = view_->chart()->plotArea();
    // Qt counts 120 units to a wheel notch; a finer wheel or touchpad gives fractions, so 60 is
    // half a notch.
    const double notches = wheel->angleDelta().y() / 120.0;
    // A purely sideways turn is swallowed without zooming, and a plot with no width would make the
    // division below meaningless.
    if (notches == 0 || plot.width() <= 0) return true;
    // The pointer's place across the plot from 0 to 1; beside the plot it counts as the nearer
    // edge.
    const double at = std::clamp(
        (view_->mapToScene(wheel->position().toPoint()).x() - plot.left()) / plot.width(), 0.0,
        1.0);
    const double from = static_cast<double>(curve_.FromMsecs());
    const double to = static_cast<double>(curve_.ToMsecs());
    const double centre = from + (to - from) * at;
    // One notch forward shrinks the span to 0.8 of itself, one back widens it to 1.25. With 0 to
    // 10 h shown and the pointer at 0.25, a notch forward gives 0.5 to 8.5 h, and 2.5 h stays
    // under the pointer.
    const double factor = std::pow(0.8, notches);
    const double span = std::max((to - from) * factor, NarrowestMsecs);
    curve_.ShowBetween(static_cast<qint64>(centre - span * at),
                       static_cast<qint64>(centre + span * (1 - at)));
    return true;
}
