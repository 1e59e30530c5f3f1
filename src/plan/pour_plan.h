// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "curing/pour_file.h"
#include "plan/forecast.h"
#include "plan/heating_plan.h"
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

enum class AmbientSource { Record, Forecast, ForecastAndRecord };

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
    AmbientSource ambientSource = AmbientSource::Record;
    // The air taken for each hour ahead from now, °C.
    std::vector<double> air;
    std::optional<ThermalModel> model;
};

// The plan as the one JSON object the monitor prints and publishes:
//
//   now, strength_now_mpa, target_mpa, by, feasible, reason, setpoint_c, heating_allowed,
//   steps [{from, setpoint_c, heating_allowed}], expected_reached, energy_kwh,
//   energy_kwh_holding, ambient_source, model
QJsonObject PlanJson(const PourPlan& plan);

// The plan at `now`. Only the record's lines up to `now` count. One line saying why when the
// record cannot be read or the pour has no [plan].
std::variant<PourPlan, QString> PlanPour(const Pour& pour, const QString& record,
                                         const QDateTime& now,
                                         const AirForecast* forecast = nullptr);

// The plan as a running program makes it, with the pour's forecast read afresh (a site refreshes
// it while the program runs). A forecast that cannot be read is said, and the plan is made
// without it.
struct PlanWithForecast {
    std::variant<PourPlan, QString> plan;
    std::optional<QString> forecastTrouble;
};
PlanWithForecast PlanPourReadingForecast(const Pour& pour, const QString& record,
                                         const QDateTime& now);
