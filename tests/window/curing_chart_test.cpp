// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/curing_chart.h"

#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QValueAxis>
#include <QWheelEvent>
#include <QXYSeries>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "curing/curing_summary.h"
#include "curve_records.h"
#include "window_fixture.h"

namespace {

using Bytes = ScriptedDriver::Bytes;

// The chart beside the window: a point for every status read and poll that stored values.
class CuringChartTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QObject::connect(form.get(), &TForm1::ReadingStored,
                         [this](const StoredReading& reading) { curve.Add(RecordOf(reading)); });
    }
    CuringCurve curve;
};

TEST_F(CuringChartTest, GetsAPointForEveryStoredReadingAndNoneFromAFailedExchange) {
    ControllerAnswers({21, 4, 7, 12, 1, 3, 70, 20, 5, 2});
    Click("Button5");
    Tick(*form);
    DeviceMissing();
    Tick(*form);
    Click("Button5");
    EXPECT_EQ(curve.Columns().Records(), 2);
}

TEST_F(CuringChartTest, HistoryComesFirstAndTheLiveCurveFollows) {
    curve.Add({At("2010-03-25T08:00:00Z", 10), At("2010-03-25T08:05:00Z", 11)});
    ControllerAnswers({21, 4, 7, 12, 1, 3, 70, 20, 5, 2});
    Click("Button5");
    EXPECT_EQ(curve.Columns().Records(), 3);
    const QList<qreal> firsts = FirstTimes(curve.Chart());
    ASSERT_FALSE(firsts.isEmpty());
    EXPECT_EQ(firsts.front(), X("2010-03-25T08:00:00Z"));
}

// A restarted program continues its curve: the record's readings first, then the new ones.
TEST(CuringChartWindowTest, DrawsTheRecordsHistoryBeforeNewReadings) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("curing.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "2026-12-15T06:00:00+01:00,poll,10,2,8,,,,,,\n"
        "2026-12-15T06:05:00+01:00,poll,11,2,8,,,,,,\n"
        "torn\n");
    file.close();
    CuringChartWindow window;
    QString error;
    CurveColumns history;
    const std::optional<RecordReading> reading = ReadCuringRecord(
        path, [&history](const CuringRecord& record) { history.Add(record); }, &error);
    ASSERT_TRUE(reading) << error.toStdString();
    EXPECT_EQ(reading->skipped, 1);
    window.Curve().Load(std::move(history));
    window.Curve().Add(At("2026-12-15T06:10:00+01:00", 12));
    EXPECT_EQ(window.Curve().Columns().Records(), 3);
    const QList<qreal> firsts = FirstTimes(window.Curve().Chart());
    ASSERT_EQ(firsts.size(), 1);
    EXPECT_EQ(firsts.front(), X("2026-12-15T06:00:00+01:00"));
}

// The window's choices: the span box, the wheel, and the reset.
TEST(CuringChartWindowTest, ChoosesASpanZoomsWithTheWheelAndResets) {
    CuringChartWindow window;
    window.Curve().Add(Polls("2026-12-10T06:00:00+01:00", 5 * 24 * 60, [](int) { return 12.0; }));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const qint64 whole = window.Curve().ToMsecs() - window.Curve().FromMsecs();

    auto* span = window.findChild<QComboBox*>("Span");
    ASSERT_NE(span, nullptr);
    span->setCurrentIndex(1);
    EXPECT_EQ(window.Curve().ToMsecs() - window.Curve().FromMsecs(), 24 * Hour);

    QWidget* viewport = window.View().viewport();
    const QPointF centre(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const qint64 zoomed = window.Curve().ToMsecs() - window.Curve().FromMsecs();
    EXPECT_LT(zoomed, 24 * Hour);
    EXPECT_GT(zoomed, 12 * Hour);

    span->setCurrentIndex(0);
    window.findChild<QPushButton*>("ResetZoom")->click();
    EXPECT_EQ(window.Curve().ToMsecs() - window.Curve().FromMsecs(), whole);
}

}  // namespace

namespace {

// A record loaded before the window is laid out, as at the program's start: once it is shown, its
// time labels have room to be read whole.
TEST(CuringChartWindowTest, TimeLabelsHaveRoomOnceTheWindowIsLaidOut) {
    CuringChartWindow window;
    window.Curve().Load([] {
        CurveColumns columns;
        for (const CuringRecord& poll :
             Polls("2026-12-14T13:00:00+01:00", 3 * 24 * 720, [](int) { return 12.0; }))
            columns.Add(poll);
        return columns;
    }());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    auto* axis = static_cast<QCategoryAxis*>(window.View().chart()->axes(Qt::Horizontal).at(0));
    const QStringList labels = axis->categoriesLabels();
    ASSERT_GE(labels.size(), 2);
    for (qsizetype i = 1; i < labels.size(); ++i) {
        const auto at = [&](qsizetype label) {
            return window.Curve()
                .Position(static_cast<qint64>(axis->endValue(labels[label])), 10)
                .x();
        };
        EXPECT_GE(at(i) - at(i - 1), 100) << labels[i - 1].toStdString();
    }
}

// The alarm line is under the chart, in the chart window only, and gone when no alarm is raised.
TEST(CuringChartWindowTest, ShowsTheRaisedAlarmsAndTheBrokersStateInLinesOfTheirOwn) {
    CuringChartWindow window;
    window.show();
    auto* line = window.findChild<QLabel*>("Alarms");
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());
    window.ShowAlarms("Alarm: Topení nehřeje od 15.12. 22:14");
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Alarm: Topení nehřeje od 15.12. 22:14");
    EXPECT_GE(line->geometry().top(), window.View().geometry().bottom());
    window.ShowAlarms(QString());
    EXPECT_FALSE(line->isVisible());

    auto* broker = window.findChild<QLabel*>("Broker");
    ASSERT_NE(broker, nullptr);
    EXPECT_FALSE(broker->isVisible());
    window.ShowBrokerState("odmítnuto: Not authorized");
    EXPECT_TRUE(broker->isVisible());
    EXPECT_EQ(broker->text(), "Broker MQTT: odmítnuto: Not authorized");
}

std::optional<QPointF> LastPoint(QChart* chart, const QString& name) {
    for (QAbstractSeries* series : chart->series())
        if (series->name().startsWith(name)) {
            const QList<QPointF> points = static_cast<QXYSeries*>(series)->points();
            if (!points.isEmpty()) return points.last();
        }
    return std::nullopt;
}

// The limits dash across the curve; with a calibration the strength is drawn below it, with the
// targets and the moment the one not yet reached is expected, and said in a line of its own.
TEST(CuringChartWindowTest, DrawsTheLimitsAndTheStrengthWithItsTargets) {
    CuringChartWindow window;
    window.show();
    window.ShowLimits({.minConcrete = 5, .maxConcrete = 65, .maxCoolingPerHour = 3});
    const std::vector<CuringRecord> polls =
        Polls("2026-12-15T14:00:00+01:00", 7201, [](int) { return 20.0; });
    window.Curve().Add(polls);
    const auto limit = LastPoint(window.View().chart(), "Meze betonu");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->y(), 5);
    EXPECT_EQ(window.StrengthView(), nullptr);  // no estimate yet

    // S = -20 + 5 ln M: 5 MPa at 148.4 °C·h (after 4:56:50), 10 MPa at 403.4; ten hours at
    // 20 °C give 300.
    std::vector<CalibrationPoint> points;
    for (const double maturity : {150.0, 300.0, 600.0})
        points.push_back({maturity, -20 + 5 * std::log(maturity)});
    CuringSummaryBuilder builder(
        {.strength = StrengthSettings{.points = points, .targetMpa = 5, .stripMpa = 10}});
    for (const CuringRecord& poll : polls) builder.Add(poll);
    const CuringSummary summary = builder.Result(0);
    window.ShowStrength(*summary.strength, polls.front().msecs, polls.back().msecs);

    EXPECT_TRUE(window.StrengthView()->isVisible());
    QChart* strength = window.StrengthView()->chart();
    const auto estimate = LastPoint(strength, "odhad pevnosti");
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(estimate->x(), 10, 1e-9);
    EXPECT_NEAR(estimate->y(), -20 + 5 * std::log(300.0), 1e-9);
    const auto expected = LastPoint(strength, "očekávané dosažení");
    ASSERT_TRUE(expected);
    EXPECT_NEAR(expected->x(), 10 + (std::exp(6.0) - 300) / 30, 0.01);
    EXPECT_EQ(expected->y(), 10);
    auto* line = window.findChild<QLabel*>("Strength");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(),
              "Odhad pevnosti: 8,5 MPa; cílová 5,0 MPa: dosaženo 15. 12. 2026 18:56; "
              "k odbednění 10,0 MPa: očekává se 16. 12. 2026 3:26");

    // A moment expected up to twice the record's ten hours after its end is drawn; one further
    // would squeeze the curve into a corner, and only the line says it.
    StrengthSummary later = *summary.strength;
    for (const auto& [hours, drawn] : {std::pair{29.0, true}, std::pair{31.0, false}}) {
        later.strip.expected = RecordTime(QDateTime::fromMSecsSinceEpoch(
            polls.front().msecs + static_cast<qint64>(hours * 3.6e6), QTimeZone(3600)));
        window.ShowStrength(later, polls.front().msecs, polls.back().msecs);
        EXPECT_EQ(LastPoint(strength, "očekávané dosažení").has_value(), drawn) << hours;
    }
}

// A plan as the planner states it: four hours from midnight, the third without heating.
PourPlan FourHourPlan() {
    const auto at = [](const char* text) {
        return QDateTime::fromString(text, Qt::ISODate);
    };
    PourPlan plan{.now = at("2026-12-16T00:00:00+01:00"),
                  .targetMpa = 20,
                  .by = at("2026-12-16T04:00:00+01:00"),
                  .feasible = true,
                  .setting = HourSetting{28, true},
                  .expectedReached = at("2026-12-16T03:30:00+01:00"),
                  .energyKwh = 3.5,
                  .energyKwhHolding = 7.5};
    for (const auto& [hour, setpoint, heating] : {std::tuple{0, 28, true}, std::tuple{1, 12, true},
                                                  std::tuple{2, 12, false}, std::tuple{3, 8, true}})
        plan.steps.push_back({plan.now.addSecs(3600 * hour), {setpoint, heating}});
    return plan;
}

std::vector<QPointF> PlanPoints(QChart* chart) {
    std::vector<QPointF> points;
    for (QLineSeries* line : Lines(*chart, "Plán"))
        for (const QPointF& point : line->points()) points.push_back(point);
    return points;
}

// The plan is drawn ahead of the record as the set point held hour by hour, broken where heating
// is not allowed, with the expected time of the target across the chart; the whole record's view
// reaches to the deadline, and a proposal can be taken to the settings page.
TEST(CuringChartWindowTest, DrawsThePlanAheadAndOffersItsProposal) {
    CuringChartWindow window;
    window.show();
    window.Curve().Add(Polls("2026-12-15T14:00:00+01:00", 7201, [](int) { return 20.0; }));
    window.ShowPlan(FourHourPlan(), true);

    QChart* chart = window.View().chart();
    EXPECT_EQ(PlanPoints(chart), (std::vector<QPointF>{{X("2026-12-16T00:00:00+01:00"), 28},
                                                       {X("2026-12-16T01:00:00+01:00"), 28},
                                                       {X("2026-12-16T01:00:00+01:00"), 12},
                                                       {X("2026-12-16T02:00:00+01:00"), 12},
                                                       {X("2026-12-16T03:00:00+01:00"), 8},
                                                       {X("2026-12-16T04:00:00+01:00"), 8}}));
    EXPECT_EQ(Lines(*chart, "Plán").size(), 2u);
    const std::vector<QLineSeries*> expected = Lines(*chart, "Cíl pevnosti");
    ASSERT_EQ(expected.size(), 1u);
    const auto* temperatures = static_cast<QValueAxis*>(chart->axes(Qt::Vertical).front());
    EXPECT_GE(temperatures->max(), 28);  // the plan's set point, above every reading
    EXPECT_EQ(expected.front()->points(),
              (QList<QPointF>{{X("2026-12-16T03:30:00+01:00"), temperatures->min()},
                              {X("2026-12-16T03:30:00+01:00"), temperatures->max()}}));
    EXPECT_GE(window.Curve().ToMsecs(), X("2026-12-16T04:00:00+01:00"));

    auto* line = window.findChild<QLabel*>("Plan");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text().toStdString(),
              "Plán vytápění: nyní 28 °C, vytápění povoleno; 20,0 MPa do 16. 12. 2026 4:00: "
              "očekává se 16. 12. 2026 3:30; spotřeba 3,5 kWh (při nastavení před plánem 7,5 kWh)");
    auto* take = window.findChild<QPushButton*>("TakeProposal");
    ASSERT_NE(take, nullptr);
    ASSERT_TRUE(take->isVisible());
    QSignalSpy taken(&window, &CuringChartWindow::ProposalTaken);
    take->click();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.front(), (QVariantList{28, 1, 100}));

    // A power level that keeps the supply's limit is said and taken with the rest: taken without
    // it, the whole heater would break the limit.
    PourPlan limited = FourHourPlan();
    limited.setting->power = 60;
    window.ShowPlan(limited, true);
    EXPECT_TRUE(
        line->text().startsWith("Plán vytápění: nyní 28 °C, vytápění povoleno na výkon 60 %; "))
        << line->text().toStdString();
    take->click();
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken.back(), (QVariantList{28, 1, 60}));

    // Only a plan that proposes offers its setting.
    window.ShowPlan(FourHourPlan(), false);
    EXPECT_FALSE(take->isVisible());
    EXPECT_EQ(PlanPoints(chart).size(), 6u);

    // Holding, with no plan to draw: the plan is taken away and nothing is offered.
    PourPlan holding = FourHourPlan();
    holding.steps.clear();
    holding.expectedReached.reset();
    holding.reason = "holding the present setting: too little record";
    window.ShowPlan(holding, true);
    EXPECT_TRUE(PlanPoints(chart).empty());
    EXPECT_TRUE(Lines(*chart, "Cíl pevnosti").empty());
    EXPECT_EQ(line->text(), "Plán vytápění: zatím žádný, platí nynější nastavení");
    EXPECT_FALSE(take->isVisible());
    EXPECT_LT(window.Curve().ToMsecs(), X("2026-12-16T04:00:00+01:00"));
}

}  // namespace
