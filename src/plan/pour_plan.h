// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "controller/controller_state.h"
#include "curing/pour_file.h"
#include "plan/forecast.h"
#include "plan/heating_plan.h"
#include "plan/tariff.h"
#include "plan/thermal_model.h"

// A pour's heating plan from its record as it stands at a moment: the thermal model fitted to
// the record, the strength reached so far, the air ahead, and the setting for every hour to the
// deadline. Without a model it can trust (too little record, a poor fit) it proposes holding the
// present setting, and says why.
struct PlanStep {
    QDateTime from;
    HourSetting setting;

    friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// Where the air the plan took came from: the site's own sensor, the forecast, the controller's
// record (which knows no air below 0 °C). Any of them together.
struct AmbientSource {
    bool sensor = false;
    bool forecast = false;
    bool record = false;

    friend bool operator==(const AmbientSource&, const AmbientSource&) = default;
};
// "sensor+forecast+record", those of them taken; "record" when none was.
QString AmbientSourceName(const AmbientSource& source);

struct PourPlan {
    QDateTime now;  // with the offset of the moment planned at
    double targetMpa = 0;
    QDateTime by;
    std::optional<double> strengthNowMpa;
    bool feasible = false;
    std::optional<QString> reason;
    // This hour's setting; none while the record holds no status read.
    std::optional<HourSetting> setting;
    std::vector<PlanStep> steps;
    std::optional<QDateTime> expectedReached;
    std::optional<double> energyKwh;
    std::optional<double> energyKwhHolding;
    AmbientSource ambientSource;
    // With a tariff: the plan's cost from now to `by`, and that of holding the present setting.
    std::optional<double> cost;
    std::optional<double> costHolding;
    QString currency;
    // How far inside the minimum the plan keeps, and the share of the missing maturity it adds,
    // while the model is unsure of the pour.
    double marginC = 0;
    double targetMarginShare = 0;
    // The air taken for each hour ahead from now, °C.
    std::vector<double> air;
    std::optional<ThermalModel> model;
    // Why the forecast was not taken: the air measured now belies it.
    std::optional<QString> forecastRefused;
    // The minimum cannot be kept with the power at hand (the supply's limit, or the heater's
    // own): the people on call must know.
    bool shortOfSupply = false;
};

// What the controller's settings mean to the plan: its set point, heating and power level.
HourSetting SettingOf(const ControllerSettings& settings);

// The plan as the one JSON object the monitor prints and publishes:
//
//   now, strength_now_mpa, target_mpa, by, feasible, reason, setpoint_c, heating_allowed,
//   power_pct, steps [{from, setpoint_c, heating_allowed, power_pct}], expected_reached,
//   energy_kwh, energy_kwh_holding, cost, cost_holding, currency (null without a tariff),
//   margin_c, ambient_source, forecast_refused, short_of_supply, model
QJsonObject PlanJson(const PourPlan& plan);

// The plan at `now`. Only the record's lines up to `now` count. One line saying why when the
// record cannot be read or the pour has no [plan].
// The record's "air:" lines are the site's sensor, taken before the forecast and the controller.
// `changeCostKwh`: what the plan counts for each change of setting.
std::variant<PourPlan, QString> PlanPour(const Pour& pour, const QString& record,
                                         const QDateTime& now,
                                         const AirForecast* forecast = nullptr,
                                         const Tariff* tariff = nullptr,
                                         double changeCostKwh = ChangeCostKwh);

// The plan as a running program makes it, with the pour's forecast and tariff files read afresh
// (a site refreshes them while the program runs), or the forecast the broker brought. A file
// that cannot be read is said, and the plan is made without it.
struct PlanWithForecast {
    std::variant<PourPlan, QString> plan;
    std::optional<QString> forecastTrouble;
    std::optional<QString> tariffTrouble;
};
PlanWithForecast PlanPourReadingForecast(const Pour& pour, const QString& record,
                                         const QDateTime& now,
                                         const AirForecast* fromBroker = nullptr);
