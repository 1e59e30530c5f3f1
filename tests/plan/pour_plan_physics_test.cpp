// SPDX-License-Identifier: GPL-3.0-or-later
// Plans judged on what a pour of known physics then does: its record made as its monitor keeps
// it, the plan carried out on the same pour hour by hour.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>

#include "made_record.h"
#include "plan/pour_plan.h"

namespace {

const QDateTime Placed(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));

// A slab of 2 m³ described as the docs' example describes it, planned to 20 MPa by `by`.
Pour DescribedSlab(const QTemporaryDir& folder, const QDateTime& by, const QString& more = {}) {
    QFile file(folder.filePath("deska.toml"));
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("[pour]\nname = \"deska\"\nplaced = %1\n[strength]\n"
                              "points = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]\n"
                              "[plan]\nstrength_mpa = 20\nby = %2\n%3"
                              "[element]\nthickness_m = 0.2\narea_m2 = 10\nformwork = \"plywood\"\n"
                              "cover = \"blanket\"\n[heater]\ncurrent_a = 16\n[cement]\n"
                              "class = \"CEM II/B-S 32.5 R\"\ncontent_kg_m3 = 300\n")
                   .arg(Placed.toString(Qt::ISODate), by.toString(Qt::ISODate), more)
                   .toUtf8());
    file.close();
    auto read = ReadPourFile(file.fileName());
    EXPECT_TRUE(std::holds_alternative<Pour>(read)) << std::get<QString>(read).toStdString();
    return std::holds_alternative<Pour>(read) ? std::get<Pour>(read) : Pour{};
}

PourPlan PlanOf(const Pour& pour, const MadeRecord& record, const AirForecast* forecast = nullptr) {
    auto planned = PlanPour(pour, record.Path(), record.Now(), forecast);
    EXPECT_TRUE(std::holds_alternative<PourPlan>(planned))
        << std::get<QString>(planned).toStdString();
    return std::holds_alternative<PourPlan>(planned) ? std::get<PourPlan>(planned) : PourPlan{};
}

// The plan's setting for now, as the monitor publishes it.
MadeSetting Made(const PourPlan& plan) {
    const QJsonObject json = PlanJson(plan);
    return {json.value("setpoint_c").toInt(), json.value("heating_allowed").toInt() == 1,
            json.value("power_pct").toInt(100)};
}

// What carrying the plan out hour by hour does to the pour: planned afresh every hour, as the
// monitor plans.
struct Carried {
    double lowest = 1e9;
    double mostKwhInAnHour = 0;
    double energyKwh = 0;
    std::vector<PourPlan> plans;
};
Carried CarryOut(const Pour& pour, MadeRecord& record, int hours,
                 const AirForecast* forecast = nullptr) {
    Carried carried;
    record.TakeLowest();
    for (int hour = 0; hour < hours; ++hour) {
        carried.plans.push_back(PlanOf(pour, record, forecast));
        const PourPlan& plan = carried.plans.back();
        if (!plan.setting) break;
        const double energy = record.Hour(Made(plan));
        carried.energyKwh += energy;
        carried.mostKwhInAnHour = std::max(carried.mostKwhInAnHour, energy);
        carried.lowest = std::min(carried.lowest, record.TakeLowest());
    }
    return carried;
}

// Past the deadline in frost, with heating off and the concrete a couple of degrees above its
// minimum, the plan keeps protecting it: it never holds heating off into frost, and says why.
TEST(PlanPastTheDeadlineTest, KeepsTheConcreteFromFrostAfterTheDeadline) {
    for (const double air : {-11.0, -12.0}) {
        QTemporaryDir folder;
        MadeRecord record(folder.filePath("deska.csv"), Placed,
                          {.air =
                               [air](double) {
                                   return air;
                               }},
                          12);
        record.Run(30, {12, true});
        record.Run(2, {12, false});  // as a plan that let it cool towards the deadline left it
        const Pour pour = DescribedSlab(folder, record.Now().addSecs(-1800));
        const Carried carried = CarryOut(pour, record, 6);
        ASSERT_FALSE(carried.plans.empty());
        const PourPlan& first = carried.plans.front();
        ASSERT_TRUE(first.reason);
        EXPECT_TRUE(first.reason->contains("deadline is past") &&
                    first.reason->contains("protecting"))
            << first.reason->toStdString();
        EXPECT_FALSE(first.steps.empty());
        EXPECT_GE(carried.lowest, pour.limits.minConcrete) << air;
    }
}

// The forecast's frost comes two hours after the deadline, harder than the heater (6 A) can hold
// the concrete against (at full heat it would settle at 1.2 °C): the cure ends warm enough to
// carry it through, where a plan that let it cool to its minimum by the deadline leaves it to
// freeze.
TEST(PlanPastTheDeadlineTest, TheCureEndsWarmEnoughForTheFrostAfterIt) {
    QTemporaryDir folder;
    const auto air = [](double hours) {
        if (hours < 60) return 5.0;
        return hours >= 102 && hours < 108 ? -14.0 : -4.0;
    };
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.lossPerH = 0.075, .gainPerA = 0.19, .wholeAmps = 6, .air = air}, 12);
    record.Run(60, {12, true});
    record.Run(30, {10, true});
    const Pour pour = DescribedSlab(folder, Placed.addSecs(100 * 3600));
    QByteArray text = "time,ambient_c\n";
    for (int hour = -1; hour <= 140; ++hour)
        text += QStringLiteral("%1,%2\n")
                    .arg(Placed.addSecs(3600LL * hour).toString(Qt::ISODate))
                    .arg(air(hour))
                    .toUtf8();
    const AirForecast forecast =
        std::get<AirForecast>(AirForecast::Parse(text, QStringLiteral("pocasi.csv")));
    const Carried carried = CarryOut(pour, record, 24, &forecast);
    ASSERT_EQ(carried.plans.size(), 24u);
    EXPECT_GE(carried.lowest, pour.limits.minConcrete);
}

// In frost without a forecast or a sensor the hours ahead cannot be planned; heating off is then
// never held: the plan allows heating at the least set point whose hysteresis keeps the minimum.
TEST(PlanInFrostTest, HeatingOffIsNeverHeldWithoutTheAir) {
    QTemporaryDir folder;
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.air =
                           [](double) {
                               return -8.0;
                           }},
                      14, false);
    record.Run(3, {12, false});
    const PourPlan plan = PlanOf(DescribedSlab(folder, Placed.addSecs(96 * 3600)), record);
    ASSERT_TRUE(plan.reason);
    EXPECT_TRUE(plan.reason->startsWith("protecting the concrete at 8 °C: the air is at or below"))
        << plan.reason->toStdString();
    const MadeSetting now = Made(plan);
    EXPECT_TRUE(now.heating);
    EXPECT_EQ(now.setpoint, 8);
}

// A supply smaller than the heater (2.5 kW for 16 A at 230 V, 3.68 kW): the plan heats at a
// power level that keeps it, never flat out, and still reaches the target.
TEST(PlanPowerLimitTest, ASupplyBelowTheHeaterIsKeptByThePowerLevel) {
    QTemporaryDir folder;
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.air =
                           [](double) {
                               return -3.0;
                           }},
                      12);
    record.Run(1, {20, true});
    const Pour pour = DescribedSlab(folder, Placed.addSecs(96 * 3600), "max_power_kw = 2.5\n");
    const Carried carried = CarryOut(pour, record, 4);
    ASSERT_FALSE(carried.plans.empty());
    const PourPlan& plan = carried.plans.front();
    EXPECT_TRUE(plan.feasible) << plan.reason.value_or("").toStdString();
    const QJsonArray steps = PlanJson(plan).value("steps").toArray();
    ASSERT_FALSE(steps.isEmpty());
    for (const QJsonValue& step : steps)
        if (step.toObject().value("heating_allowed").toInt() == 1)
            EXPECT_LE(3.68 * step.toObject().value("power_pct").toInt(100) / 100, 2.5);
    EXPECT_LE(carried.mostKwhInAnHour, 2.5);
    EXPECT_GE(carried.lowest, pour.limits.minConcrete);
}

// A supply too small for the frost: the plan heats at the limit, says by how much the minimum
// will be missed, and marks the plan so that the people on call are told.
TEST(PlanPowerLimitTest, ASupplyTooSmallForTheFrostIsSaid) {
    QTemporaryDir folder;
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.air =
                           [](double) {
                               return -14.0;
                           }},
                      8);
    record.Run(2, {20, true});
    const Pour pour = DescribedSlab(folder, Placed.addSecs(96 * 3600), "max_power_kw = 0.4\n");
    const PourPlan plan = PlanOf(pour, record);
    ASSERT_TRUE(plan.reason);
    EXPECT_TRUE(plan.reason->startsWith("the minimum cannot be kept within the supply's 0.4 kW"))
        << plan.reason->toStdString();
    EXPECT_TRUE(PlanJson(plan).value("short_of_supply").toBool());
    const MadeSetting now = Made(plan);
    EXPECT_TRUE(now.heating);
    EXPECT_LE(3.68 * now.power / 100, 0.4);
}

// A heater too small for the frost, with no supply's limit: the plan heats as hard as it can,
// and the people on call are told as for a supply too small, before the concrete is cold.
TEST(PlanPowerLimitTest, AHeaterTooSmallForTheFrostIsSaid) {
    QTemporaryDir folder;
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.wholeAmps = 3,
                       .air =
                           [](double) {
                               return -14.0;
                           }},
                      8);
    record.Run(2, {20, true});
    const PourPlan plan = PlanOf(DescribedSlab(folder, Placed.addSecs(30 * 3600)), record);
    ASSERT_TRUE(plan.reason);
    EXPECT_TRUE(plan.reason->startsWith("the limits cannot be kept with the heater as it is"))
        << plan.reason->toStdString();
    EXPECT_TRUE(PlanJson(plan).value("short_of_supply").toBool());
    EXPECT_TRUE(Made(plan).heating);
}

// A forecast that the air measured now belies is refused, with the figures; one a little off is
// corrected by its present error, which fades over the next day.
TEST(PlanForecastCheckTest, AForecastTheMeasuredAirBeliesIsRefusedOrCorrected) {
    QTemporaryDir folder;
    MadeRecord record(folder.filePath("deska.csv"), Placed,
                      {.air =
                           [](double) {
                               return 3.0;
                           }},
                      16, false);
    record.Run(20, {16, true});
    const Pour pour = DescribedSlab(folder, Placed.addSecs(96 * 3600));
    const auto forecastOf = [&](double celsius) {
        QByteArray text = "time,ambient_c\n";
        for (int hour = -24; hour <= 100; ++hour)
            text += QStringLiteral("%1,%2\n")
                        .arg(Placed.addSecs(3600LL * hour).toString(Qt::ISODate))
                        .arg(celsius)
                        .toUtf8();
        return std::get<AirForecast>(AirForecast::Parse(text, QStringLiteral("pocasi.csv")));
    };
    const AirForecast warm = forecastOf(25);
    const PourPlan lied = PlanOf(pour, record, &warm);
    EXPECT_EQ(PlanJson(lied).value("forecast_refused").toString().toStdString(),
              "the forecast says 25.0 °C for now where the site measures 3.0 °C, more than 5 °C "
              "off: planning without it");
    ASSERT_FALSE(lied.air.empty());
    EXPECT_NEAR(lied.air.front(), 3, 0.5);
    EXPECT_FALSE(lied.ambientSource.forecast);
    ASSERT_TRUE(lied.setting);
    EXPECT_TRUE(lied.setting->heating);

    const AirForecast off = forecastOf(6);
    const PourPlan corrected = PlanOf(pour, record, &off);
    EXPECT_TRUE(PlanJson(corrected).value("forecast_refused").isNull());
    ASSERT_GE(corrected.air.size(), 30u);
    EXPECT_NEAR(corrected.air.front(), 3, 0.2);
    EXPECT_NEAR(corrected.air[12], 4.5, 0.2);
    EXPECT_NEAR(corrected.air[29], 6, 1e-9);
}

// Without [cement] the cement's heat is a curve over the concrete's age, not a constant: a pour
// whose heat fades over its first days is learnt with its loss and heater as they are.
TEST(PlanCementTest, AnUnnamedCementsFadingHeatDoesNotPullTheLossAway) {
    QTemporaryDir folder;
    const MadePhysics physics{
        .lossPerH = 0.08,
        .gainPerA = 0.17,
        .air = [](double hours) { return -6 + 4 * std::sin(2 * M_PI * hours / 24); },
        // A rapid Portland cement's heat, 55 K in all, at its most some 1.6 °C an hour.
        .heat =
            [](double age, double celsius) {
                const double a = std::max(age, 0.25);
                const double ratio = std::pow(13.6 / a, 0.9);
                return 55 * std::exp(-ratio) * 0.9 * ratio / a *
                       std::exp(4030 * (1 / 293.15 - 1 / (celsius + 273.15)));
            }};
    MadeRecord record(folder.filePath("deska.csv"), Placed, physics, 14);
    for (int hour = 0; hour < 70; ++hour) record.Hour({hour % 12 < 6 ? 14 : 24, true});
    Pour pour = DescribedSlab(folder, Placed.addSecs(120 * 3600));
    pour.body.reset();
    pour.cement.reset();
    const PourPlan plan = PlanOf(pour, record);
    ASSERT_TRUE(plan.model) << plan.reason.value_or("").toStdString();
    EXPECT_NEAR(plan.model->loss, 0.08, 0.08 * 0.15);
    EXPECT_NEAR(plan.model->gain, 0.17, 0.17 * 0.15);
}

// What the plan saves is told against the setting the site had before the plan first changed
// it, not against the plan's own last setting.
TEST(PlanHoldingTest, TheEnergyOfHoldingIsTheSitesSettingBeforeThePlan) {
    QTemporaryDir folder;
    const auto made = [&folder](const QString& name, MadeSetting before, bool applied,
                                MadeSetting after) {
        MadeRecord record(folder.filePath(name), Placed,
                          {.air =
                               [](double) {
                                   return -4.0;
                               }},
                          12);
        record.Run(6, before);
        if (applied) record.Act(QStringLiteral("plan:applied"), after);
        record.Run(6, after);
        return record.Path();
    };
    const Pour pour = DescribedSlab(folder, Placed.addSecs(96 * 3600));
    const QDateTime now = Placed.addSecs(12 * 3600);
    const auto holding = [&](const QString& path) {
        const auto planned = PlanPour(pour, path, now);
        return std::get<PourPlan>(planned).energyKwhHolding.value_or(-1);
    };
    const double planned = holding(made("planned.csv", {20, true}, true, {10, true}));
    const double always20 = holding(made("always20.csv", {20, true}, false, {20, true}));
    const double always10 = holding(made("always10.csv", {10, true}, false, {10, true}));
    EXPECT_GT(always20, always10 + 20);
    EXPECT_GT(planned, always10 + 20);
    EXPECT_NEAR(planned, always20, 0.2 * always20);
}

}  // namespace
