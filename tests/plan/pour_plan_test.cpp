// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/pour_plan.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>

#include "curing/curing_record.h"
#include "planned_pour.h"

namespace {

// Two days of the planned pour's record, which ends (before the lines that would ruin a plan) at
// 2026-12-16 18:00.
class PourPlanTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto read = ReadPourFile(WritePlannedPour(folder, 48));
        ASSERT_TRUE(std::holds_alternative<Pour>(read)) << std::get<QString>(read).toStdString();
        pour = std::get<Pour>(read);
    }
    PourPlan Plan(const QDateTime& now) {
        const auto planned = PlanPour(pour, folder.filePath("strop.csv"), now);
        EXPECT_TRUE(std::holds_alternative<PourPlan>(planned));
        return std::holds_alternative<PourPlan>(planned) ? std::get<PourPlan>(planned) : PourPlan{};
    }

    QTemporaryDir folder;
    Pour pour;
    const QDateTime end = QDateTime(QDate(2026, 12, 16), QTime(18, 0), QTimeZone(3600));
};

// At the record's end the plan is made from it, and its JSON says what the value holds.
TEST_F(PourPlanTest, AFreshRecordIsPlannedFromAndItsJsonSaysSo) {
    const PourPlan plan = Plan(end);
    ASSERT_TRUE(plan.model);
    ASSERT_TRUE(plan.setting);
    EXPECT_FALSE(plan.reason) << plan.reason->toStdString();
    EXPECT_EQ(plan.steps.size(), 38u);  // to 2026-12-18 08:00
    const QJsonObject json = PlanJson(plan);
    EXPECT_EQ(json.value("now").toString(), "2026-12-16T18:00:00+01:00");
    EXPECT_EQ(json.value("setpoint_c").toInt(), plan.setting->setpoint);
    EXPECT_EQ(json.value("steps").toArray().size(), 38);
    EXPECT_EQ(json.value("steps").toArray()[1].toObject().value("from").toString(),
              "2026-12-16T19:00:00+01:00");
    EXPECT_TRUE(json.value("model").isObject());
}

// A new pour has no record yet: that is no failure but a plan that says so, with nothing to hold.
TEST_F(PourPlanTest, ANewPourWithoutARecordSaysSo) {
    const auto planned = PlanPour(pour, folder.filePath("nove.csv"), end);
    ASSERT_TRUE(std::holds_alternative<PourPlan>(planned))
        << std::get<QString>(planned).toStdString();
    const PourPlan& plan = std::get<PourPlan>(planned);
    ASSERT_TRUE(plan.reason);
    EXPECT_TRUE(plan.reason->startsWith("no record yet")) << plan.reason->toStdString();
    EXPECT_FALSE(plan.setting);
    EXPECT_FALSE(plan.feasible);
}

// The JSON's numbers are what they mean, without the binary leftovers that rounding by
// multiplication leaves (0.5024000000000001, 49.370000000000005).
TEST_F(PourPlanTest, TheJsonsNumbersCarryNoBinaryLeftovers) {
    PourPlan plan = Plan(end);
    ASSERT_TRUE(plan.model);
    plan.model->gain = 0.50240000001;
    plan.model->heatingCurrent = 16.34;
    plan.energyKwh = 49.37;
    const QByteArray text = QJsonDocument(PlanJson(plan)).toJson(QJsonDocument::Compact);
    EXPECT_TRUE(text.contains(R"("heater_c_per_h_per_a":0.5024)")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("heating_current_a":16.34)")) << text.toStdString();
    EXPECT_TRUE(text.contains(R"("energy_kwh":49.37)")) << text.toStdString();
    EXPECT_FALSE(text.contains("00000000")) << text.toStdString();
}

// A record whose last reading is two days old is no ground to act on: the plan holds the
// setting the record last read, and says why.
TEST_F(PourPlanTest, AStaleRecordHoldsThePresentSettingAndSaysWhy) {
    const PourPlan plan = Plan(end.addDays(2));  // the last line is two hours after the end
    ASSERT_TRUE(plan.reason);
    EXPECT_EQ(plan.reason->toStdString(),
              "holding the present setting: the record's last reading is 46.0 h old; a plan needs "
              "one of the last 5 min");
    ASSERT_TRUE(plan.setting);
    EXPECT_EQ(*plan.setting, (HourSetting{20, true}));
    EXPECT_TRUE(plan.steps.empty());
    EXPECT_TRUE(PlanJson(plan).value("model").isNull());
}

// Two days in frost: the air between -8 and 0 °C, which the controller reads as 0 throughout
// (its byte carries no sign), a 16 A heater warming the concrete about 8 °C an hour at a set point
// of 20 °C with a hysteresis of 2; the concrete loses 0.18 of its lead an hour and its cement
// gives 0.37 °C an hour.
class FrostPlanTest : public testing::Test {
  protected:
    static double Air(qint64 minute) { return -4 + 4 * std::sin(2 * M_PI * minute / 1440.0); }

    void SetUp() override {
        QFile record(folder.filePath("frost.csv"));
        QFile sensed(folder.filePath("frost-sensed.csv"));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sensed.open(QIODevice::WriteOnly));
        for (QFile* file : {&record, &sensed})
            file->write(
                "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
                "no_heat_below_c,hysteresis_c,illumination\n");
        double concrete = 12;
        bool on = false;
        for (int minute = 0; minute <= 48 * 60; ++minute) {
            if (concrete < 18) on = true;
            if (concrete >= 20) on = false;
            const int current = on ? 16 : 0;
            const QString time = start.addSecs(60LL * minute).toString(Qt::ISODate);
            const QByteArray line =
                (minute == 0 ? QStringLiteral("%1,status,%2,0,%3,100,20,1,-15,2,3\n")
                             : QStringLiteral("%1,poll,%2,0,%3,,,,,,\n"))
                    .arg(time)
                    .arg(std::lround(concrete))
                    .arg(current)
                    .toUtf8();
            record.write(line);
            sensed.write(line);
            // The site's outdoor sensor as the monitor records it, every ten minutes.
            if (minute % 10 == 0)
                sensed.write(
                    QStringLiteral("%1,%2,,,,,,,,,\n").arg(time, AirAction(Air(minute))).toUtf8());
            for (int step = 0; step < 10; ++step)
                concrete += (0.18 * (Air(minute) - concrete) + 0.5 * current + 0.37) / 600;
        }
        record.close();
        sensed.close();
        pour.name = QStringLiteral("frost");
        pour.strength =
            StrengthSettings{.points = {{250, 5.1}, {500, 9.8}, {1000, 14.5}, {2000, 20.4}}};
        pour.plan = PlanSettings{.strengthMpa = 15, .by = end.addSecs(70 * 3600)};
    }
    // A forecast of the true air every `stepHours` from `from` to three days after the end.
    const AirForecast* Forecast(const QDateTime& from, int stepHours) {
        QByteArray text = "time,ambient_c\n";
        for (QDateTime at = from; at <= end.addDays(3); at = at.addSecs(3600LL * stepHours))
            text += QStringLiteral("%1,%2\n")
                        .arg(at.toString(Qt::ISODate))
                        .arg(Air(start.secsTo(at) / 60), 0, 'f', 2)
                        .toUtf8();
        auto read = AirForecast::Parse(text, QStringLiteral("f.csv"));
        forecast.emplace(std::get<AirForecast>(std::move(read)));
        return &*forecast;
    }
    PourPlan Plan(const AirForecast* given, const QString& name = QStringLiteral("frost.csv")) {
        const auto planned = PlanPour(pour, folder.filePath(name), end, given);
        EXPECT_TRUE(std::holds_alternative<PourPlan>(planned));
        return std::holds_alternative<PourPlan>(planned) ? std::get<PourPlan>(planned) : PourPlan{};
    }

    QTemporaryDir folder;
    Pour pour;
    std::optional<AirForecast> forecast;
    const QDateTime start = QDateTime(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));
    const QDateTime end = start.addSecs(48 * 3600);
};

// With the air known, hourly or from a weather service's three-hourly points, the fit finds the
// pour's constants.
TEST_F(FrostPlanTest, WithTheAirKnownTheFitFindsThePour) {
    for (const int step : {1, 3}) {
        const PourPlan plan = Plan(Forecast(start, step));
        ASSERT_TRUE(plan.model) << step << ": " << plan.reason.value_or("").toStdString();
        EXPECT_NEAR(plan.model->loss, 0.18, 0.04) << step;
        EXPECT_NEAR(plan.model->gain, 0.5, 0.08) << step;
        EXPECT_NEAR(plan.model->hydration, 0.37, 0.4) << step;
        EXPECT_FALSE(plan.steps.empty());
    }
}

// The site's sensor in the record knows the air below zero as a forecast would: the fit finds
// the pour without one, the hours ahead take the sensor's day, and the plan says where its air
// came from.
TEST_F(FrostPlanTest, WithTheSitesSensorInTheRecordTheFitFindsThePour) {
    const PourPlan plan = Plan(nullptr, QStringLiteral("frost-sensed.csv"));
    ASSERT_TRUE(plan.model) << plan.reason.value_or("").toStdString();
    EXPECT_NEAR(plan.model->loss, 0.18, 0.04);
    EXPECT_NEAR(plan.model->gain, 0.5, 0.08);
    EXPECT_FALSE(plan.steps.empty());
    ASSERT_GE(plan.air.size(), 13u);
    EXPECT_NEAR(plan.air[0], Air(48 * 60), 0.1);
    EXPECT_NEAR(plan.air[12], Air(60 * 60 + 30), 0.5);
    EXPECT_EQ(PlanJson(plan).value("ambient_source").toString(), "sensor+record");
}

// Without the air (no forecast, or one that starts only now) nothing physical can be fitted: the
// plan holds the present setting, heating on, and says why; it never plans heating off.
TEST_F(FrostPlanTest, WithoutTheAirThePlanHoldsAndSaysWhy) {
    for (const AirForecast* given : {static_cast<const AirForecast*>(nullptr), Forecast(end, 1)}) {
        const PourPlan plan = Plan(given);
        ASSERT_TRUE(plan.reason);
        EXPECT_TRUE(plan.reason->startsWith("holding the present setting: the air ") &&
                    plan.reason->contains("at or below 0 °C"))
            << plan.reason->toStdString();
        EXPECT_FALSE(plan.model);
        EXPECT_EQ(plan.setting, (HourSetting{20, true}));
        EXPECT_TRUE(plan.steps.empty());
    }
}

// Without a forecast, each hour ahead takes the record's air at the same hour of the clock on its
// last day. A record at +01:00 whose air is warm only from noon to one, planned from a moment
// given at its offset and in UTC: the hour from 12:00 local is warm, the hours beside it are not.
TEST(PlanAirTest, AnHourAheadTakesTheRecordsAirAtTheSameLocalHour) {
    QTemporaryDir folder;
    QFile record(folder.filePath("noon.csv"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n");
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));
    for (int minute = 0; minute <= 48 * 60; ++minute) {
        const QDateTime at = start.addSecs(60LL * minute);
        const int air = at.time().hour() == 12 ? 9 : 3;
        record.write((minute == 0 ? QStringLiteral("%1,status,15,%2,0,100,20,1,-15,2,3\n")
                                  : QStringLiteral("%1,poll,15,%2,0,,,,,,\n"))
                         .arg(at.toString(Qt::ISODate))
                         .arg(air)
                         .toUtf8());
    }
    record.close();
    Pour pour;
    pour.name = QStringLiteral("noon");
    pour.strength = StrengthSettings{.points = {{250, 5.1}, {500, 9.8}, {1000, 14.5}}};
    const QDateTime end = start.addSecs(48 * 3600);
    pour.plan = PlanSettings{.strengthMpa = 15, .by = end.addSecs(48 * 3600)};

    for (const QDateTime& now : {end, end.toUTC()}) {
        const auto planned = PlanPour(pour, record.fileName(), now);
        ASSERT_TRUE(std::holds_alternative<PourPlan>(planned))
            << std::get<QString>(planned).toStdString();
        const PourPlan& plan = std::get<PourPlan>(planned);
        // The plan starts at 18:00 local: the hours from 11:00, 12:00 and 13:00 the next day.
        ASSERT_GE(plan.air.size(), 20u) << plan.reason.value_or("").toStdString();
        EXPECT_EQ(plan.air[17], 3) << now.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(plan.air[18], 9) << now.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(plan.air[19], 3) << now.toString(Qt::ISODate).toStdString();
    }
}

// A pour described in its file, its record begun a quarter of an hour ago: the prior gives a
// plan at once, kept further from the minimum while it is unsure, and with a tariff its cost
// beside what holding would cost. Without the description the plan holds until the record has
// twelve hours.
TEST(PlanPriorTest, APourFileThatDescribesThePourIsPlannedFromTheFirstMinutes) {
    QTemporaryDir folder;
    QFile file(folder.filePath("deska.toml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"([pour]
name = "deska"
placed = 2026-12-14T18:00:00+01:00
[strength]
points = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]
[plan]
strength_mpa = 15
by = 2026-12-18T18:00:00+01:00
[plan.tariff]
low_rate = 2.9
high_rate = 5.1
low_hours = [[22, 6]]
[element]
thickness_m = 0.2
area_m2 = 10
formwork = "plywood"
cover = "blanket"
[heater]
current_a = 16
[cement]
class = "CEM II/B-S 32.5 R"
content_kg_m3 = 300
)");
    file.close();
    QFile record(folder.filePath("deska.csv"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
        "no_heat_below_c,hysteresis_c,illumination\n");
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));
    for (int minute = 0; minute <= 15; ++minute)
        record.write((minute == 0 ? QStringLiteral("%1,status,12,3,0,100,20,1,-15,2,3\n")
                                  : QStringLiteral("%1,poll,12,3,0,,,,,,\n"))
                         .arg(start.addSecs(60LL * minute).toString(Qt::ISODate))
                         .toUtf8());
    record.close();
    Pour pour = std::get<Pour>(ReadPourFile(file.fileName()));
    const QDateTime now = start.addSecs(15 * 60);

    const PlanWithForecast planned = PlanPourReadingForecast(pour, record.fileName(), now);
    ASSERT_TRUE(std::holds_alternative<PourPlan>(planned.plan));
    const PourPlan& plan = std::get<PourPlan>(planned.plan);
    EXPECT_FALSE(plan.reason) << plan.reason->toStdString();
    ASSERT_TRUE(plan.model);
    EXPECT_EQ(plan.model->hoursFitted, 0);
    EXPECT_EQ(plan.steps.size(), 95u);
    EXPECT_GT(plan.marginC, 2);
    const QJsonObject json = PlanJson(plan);
    EXPECT_GT(json.value("margin_c").toDouble(), 2);
    EXPECT_EQ(json.value("currency").toString(), "CZK");
    ASSERT_TRUE(json.value("cost").isDouble());
    EXPECT_LT(json.value("cost").toDouble(), json.value("cost_holding").toDouble());
    // Between the low and the high rate's, up to the hundredths both are given in.
    const double energy = json.value("energy_kwh").toDouble();
    EXPECT_GT(json.value("cost").toDouble(), 2.9 * (energy - 0.005) - 0.005);
    EXPECT_LT(json.value("cost").toDouble(), 5.1 * (energy + 0.005) + 0.005);

    pour.body.reset();
    const auto unknown = PlanPour(pour, record.fileName(), now);
    ASSERT_TRUE(std::holds_alternative<PourPlan>(unknown));
    EXPECT_EQ(std::get<PourPlan>(unknown).reason.value_or(""),
              "holding the present setting: the record holds 0.0 h of readings the fit can use; "
              "12 h are needed");
    EXPECT_TRUE(PlanJson(std::get<PourPlan>(unknown)).value("cost").isNull());
}

}  // namespace
