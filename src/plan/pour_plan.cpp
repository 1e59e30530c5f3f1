// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/pour_plan.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <span>

#include "controller/values.h"
#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/record_columns.h"
#include "plan/heating_plan.h"
#include "plan/pour_prior.h"
#include "plan/thermal_model.h"

namespace {

constexpr qint64 MsecsPerHour = 3'600'000;
// A record is fresh while its last reading is at most this many polls old, and never less than
// a few minutes.
constexpr qint64 StaleAfterPolls = 5;
constexpr std::chrono::minutes LeastStaleAfter{5};
// A sensor's reading stands for the air until the next for at most this long.
constexpr qint64 SensorStandsMsecs = LongestIntervalMs;

// While the model is unsure of the pour (its spread, a share of the loss and of the heater's
// constant), the plan keeps that share of a planned cooling's 5 °C inside the minimum, at most
// 3 °C, and aims at a tenth of it more maturity, at most 5 % of what is missing: the plan is made
// again every hour from the record, so that a model found wrong is mended long before the
// deadline, and only the last hours' error is left to the margin.
constexpr double MarginPerSpreadC = 5;
constexpr double MostMarginC = 3;
constexpr double TargetMarginPerSpread = 0.1;
constexpr double MostTargetMarginShare = 0.05;
// However sure the model, the plan aims at the maturity an hour and a half at the minimum
// gives beyond the target: the last hours' error has no later plan to mend it.
constexpr double TargetMarginHours = 1.5;
// Past the deadline, or with the target reached, the concrete is still kept from frost and from
// cooling too fast for as long as the pour is watched: the plan looks this far ahead.
constexpr int ProtectionHours = 24;
// A forecast further off the air measured now than this is no forecast of this site; one within
// it is corrected by its present error, which fades over the next day.
constexpr double MostForecastErrorC = 5;
constexpr double ForecastErrorFadesHours = 24;

// To a step of 10^-n: divided by the whole 10^n, so that the double is the one nearest the
// decimal and is written as it (0.5024, not 0.5024000000000001).
double Rounded(double value, double step) {
    const double scale = std::round(1 / step);
    return std::round(value * scale) / scale;
}

QString MomentText(const QDateTime& moment, int offset) {
    return moment.toOffsetFromUtc(offset).toString(Qt::ISODate);
}

// What the record says up to the moment planned at.
struct RecordState {
    std::deque<ThermalSample> samples;  // the last FitDays and an hour
    std::optional<CuringRecord> latest;
    std::optional<ControllerSettings> settings;  // the last status read's
    std::optional<AirForecast::Point> sensor;    // the last air line's
    AmbientSource inFit;
    double ageHours = 0;  // the concrete's at 20 °C, from the record's first line
    // Each setting the status reads showed, from when it was first read.
    std::vector<std::pair<qint64, HourSetting>> settingsRead;
};

// The air for each hour ahead: the forecast's where it covers the hour, else the record's at the
// same hour of the last day it holds. None when an hour is left mostly to readings of "0 or
// below", which say nothing of how cold it will be.
// `forecastError`: how far the forecast is off the air measured now, taken from its hours ahead
// as it fades.
std::optional<std::vector<double>> AirAhead(const RecordState& state, const AirForecast* forecast,
                                            double forecastError, qint64 now, int hours, int offset,
                                            AmbientSource& used) {
    std::array<double, 24> sum{};
    std::array<int, 24> count{};
    std::array<int, 24> unknown{};
    const qint64 lastDay = state.latest ? state.latest->msecs - 24 * MsecsPerHour : now;
    for (const ThermalSample& sample : state.samples) {
        if (sample.msecs < lastDay) continue;
        const auto hour = static_cast<std::size_t>(((sample.msecs / 1000 + offset) / 3600) % 24);
        if (!sample.airKnown) {
            ++unknown[hour];
            continue;
        }
        sum[hour] += sample.air;
        ++count[hour];
    }
    const bool lastKnown = !state.samples.empty() && state.samples.back().airKnown;
    const double last = lastKnown ? state.samples.back().air : 0;
    std::vector<double> air;
    for (int hour = 0; hour < hours; ++hour) {
        const qint64 middle = now + hour * MsecsPerHour + MsecsPerHour / 2;
        if (forecast) {
            if (const std::optional<double> forecasted = forecast->At(middle)) {
                const double fade = std::max(0.0, 1 - (hour + 0.5) / ForecastErrorFadesHours);
                air.push_back(*forecasted - forecastError * fade);
                used.forecast = true;
                continue;
            }
        }
        // The sensor's air now is the next hour's.
        if (hour == 0 && state.sensor && now - state.sensor->msecs <= SensorStandsMsecs) {
            air.push_back(state.sensor->celsius);
            used.sensor = true;
            continue;
        }
        const auto ofDay = static_cast<std::size_t>(((middle / 1000 + offset) / 3600) % 24);
        // An hour read mostly as "0 or below" says nothing of how cold it was.
        if (unknown[ofDay] > count[ofDay] || (count[ofDay] == 0 && !lastKnown)) return std::nullopt;
        air.push_back(count[ofDay] > 0 ? sum[ofDay] / count[ofDay] : last);
        used.record = true;
    }
    return air;
}

QJsonValue OrNull(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue OrNull(const std::optional<QDateTime>& moment) {
    return moment ? QJsonValue(MomentText(*moment, moment->offsetFromUtc()))
                  : QJsonValue(QJsonValue::Null);
}

// The cement's heat for each hour along a course of the concrete (each hour's end, °C): the
// fitted multiple of its curve, the cement ageing and giving its heat at the course's own
// warmth, so that what the course foretells follows its own pace.
std::vector<double> HydrationAlong(const Pour& pour, const ThermalModel& model, double ageHours,
                                   double concrete, std::span<const double> course) {
    std::vector<double> along;
    double age = ageHours;
    double before = concrete;
    for (const double after : course) {
        const double middle = (before + after) / 2;
        const double pace = AgeFactor(middle, MaturitySettings{});
        along.push_back(std::clamp(
            model.hydrationScale * HydrationRate(CementOf(pour), age + 0.5 * pace, middle), 0.0,
            MostHydrationPerH));
        age += pace;
        before = after;
    }
    return along;
}

// The same for the hours ahead with the concrete held at its warmth now.
std::vector<double> HydrationAhead(const Pour& pour, const ThermalModel& model, double ageHours,
                                   double concrete, int hours) {
    return HydrationAlong(pour, model, ageHours, concrete,
                          std::vector<double>(static_cast<std::size_t>(hours), concrete));
}

// The air measured now: the site's sensor while it stands for the air, else the controller's
// where it reads above zero; none where the controller reads "0 or below".
std::optional<double> MeasuredAir(const RecordState& state, qint64 now) {
    if (state.sensor && now - state.sensor->msecs <= SensorStandsMsecs)
        return state.sensor->celsius;
    if (state.latest && state.latest->ambient > 0) return state.latest->ambient;
    return std::nullopt;
}

// Why the forecast is no forecast of this site: further off the air measured now than
// MostForecastErrorC, or warmer than that where the controller reads "0 or below".
std::optional<QString> ForecastRefusal(const AirForecast& forecast, const RecordState& state,
                                       qint64 now) {
    const std::optional<double> forecasted = forecast.At(now);
    if (!forecasted || !state.latest) return std::nullopt;
    const std::optional<double> measured = MeasuredAir(state, now);
    if (measured && std::abs(*forecasted - *measured) > MostForecastErrorC)
        return QStringLiteral(
                   "the forecast says %1 °C for now where the site measures %2 °C, more than "
                   "%3 °C off: planning without it")
            .arg(*forecasted, 0, 'f', 1)
            .arg(*measured, 0, 'f', 1)
            .arg(MostForecastErrorC);
    if (!measured && *forecasted > MostForecastErrorC)
        return QStringLiteral(
                   "the forecast says %1 °C for now where the controller reads 0 °C or below: "
                   "planning without it")
            .arg(*forecasted, 0, 'f', 1);
    return std::nullopt;
}

// The least set point the controller keeps the minimum with by its own switching.
int ProtectingSetpoint(double minConcrete, int hysteresis) {
    int setpoint = SetpointRange.lowest;
    while (setpoint < SetpointRange.highest && setpoint - hysteresis < minConcrete)
        setpoint += SetpointRange.step;
    return setpoint;
}

}  // namespace

HourSetting SettingOf(const ControllerSettings& settings) {
    return {settings.ConcreteSetpoint, settings.HeatingEnabled == 1, settings.PowerPercent};
}

QString AmbientSourceName(const AmbientSource& source) {
    QStringList names;
    if (source.sensor) names << QStringLiteral("sensor");
    if (source.forecast) names << QStringLiteral("forecast");
    if (source.record || names.isEmpty()) names << QStringLiteral("record");
    return names.join(u'+');
}

QJsonObject PlanJson(const PourPlan& plan) {
    QJsonArray steps;
    for (const PlanStep& step : plan.steps)
        steps.append(
            QJsonObject({{QStringLiteral("from"), MomentText(step.from, step.from.offsetFromUtc())},
                         {QStringLiteral("setpoint_c"), step.setting.setpoint},
                         {QStringLiteral("heating_allowed"), step.setting.heating ? 1 : 0},
                         {QStringLiteral("power_pct"), step.setting.power}}));
    QJsonValue model(QJsonValue::Null);
    if (plan.model)
        model = QJsonObject{
            {QStringLiteral("loss_per_h"), Rounded(plan.model->loss, 1e-4)},
            {QStringLiteral("heater_c_per_h_per_a"), Rounded(plan.model->gain, 1e-4)},
            {QStringLiteral("hydration_c_per_h"), Rounded(plan.model->hydration, 1e-4)},
            {QStringLiteral("heating_current_a"), Rounded(plan.model->heatingCurrent, 0.01)},
            {QStringLiteral("error_c"), Rounded(plan.model->errorC, 0.01)},
            {QStringLiteral("hours_fitted"), Rounded(plan.model->hoursFitted, 0.1)},
            {QStringLiteral("spread"), Rounded(plan.model->spread, 0.01)}};
    const auto rounded = [](const std::optional<double>& value, double step) {
        return value ? std::optional(Rounded(*value, step)) : std::nullopt;
    };
    return {
        {QStringLiteral("now"), OrNull(plan.now)},
        {QStringLiteral("target_mpa"), plan.targetMpa},
        {QStringLiteral("by"), OrNull(plan.by)},
        {QStringLiteral("strength_now_mpa"), OrNull(rounded(plan.strengthNowMpa, 0.01))},
        {QStringLiteral("feasible"), plan.feasible},
        {QStringLiteral("reason"),
         plan.reason ? QJsonValue(*plan.reason) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("setpoint_c"),
         plan.setting ? QJsonValue(plan.setting->setpoint) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("heating_allowed"),
         plan.setting ? QJsonValue(plan.setting->heating ? 1 : 0) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("power_pct"),
         plan.setting ? QJsonValue(plan.setting->power) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("expected_reached"), OrNull(plan.expectedReached)},
        {QStringLiteral("energy_kwh"), OrNull(rounded(plan.energyKwh, 0.01))},
        {QStringLiteral("energy_kwh_holding"), OrNull(rounded(plan.energyKwhHolding, 0.01))},
        {QStringLiteral("cost"), OrNull(rounded(plan.cost, 0.01))},
        {QStringLiteral("cost_holding"), OrNull(rounded(plan.costHolding, 0.01))},
        {QStringLiteral("currency"),
         plan.cost ? QJsonValue(plan.currency) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("margin_c"), Rounded(plan.marginC, 0.1)},
        {QStringLiteral("ambient_source"), AmbientSourceName(plan.ambientSource)},
        {QStringLiteral("forecast_refused"),
         plan.forecastRefused ? QJsonValue(*plan.forecastRefused) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("short_of_supply"), plan.shortOfSupply},
        {QStringLiteral("model"), model},
    };
}

std::variant<PourPlan, QString> PlanPour(const Pour& pour, const QString& record,
                                         const QDateTime& now, const AirForecast* forecast,
                                         const Tariff* tariff, double changeCostKwh) {
    if (!pour.plan || !pour.strength)
        return QStringLiteral("the pour file has no [plan] (and [strength]) to plan by");
    const PlanSettings& settings = *pour.plan;
    const qint64 nowMsecs = now.toMSecsSinceEpoch();
    const int offset = now.offsetFromUtc();

    // A new pour: nothing has been read yet, and there is nothing to hold.
    if (!QFileInfo::exists(record))
        return PourPlan{.now = now,
                        .targetMpa = settings.strengthMpa,
                        .by = settings.by,
                        .reason = QStringLiteral("no record yet (%1): the planner learns the pour "
                                                 "from its readings, which the monitor keeps from "
                                                 "its start")
                                      .arg(record)};
    RecordState state;
    CuringSummaryBuilder summary(SummarySettingsOf(pour));
    const qint64 kept =
        std::chrono::duration_cast<std::chrono::milliseconds>(FitDays).count() + MsecsPerHour;
    QString error;
    CuringRecordReader reader([&](const CuringRecord& line) {
        if (line.msecs > nowMsecs) return;
        summary.Add(line);
        // The site's sensor, then the forecast, then the controller, whose air byte has no
        // sign: its 0 is "0 or below".
        std::optional<double> air;
        if (state.sensor && line.msecs - state.sensor->msecs <= SensorStandsMsecs &&
            line.msecs >= state.sensor->msecs) {
            air = state.sensor->celsius;
            state.inFit.sensor = true;
        } else if (forecast && (air = forecast->At(line.msecs))) {
            state.inFit.forecast = true;
        } else {
            state.inFit.record = true;
        }
        // The concrete's age at 20 °C, for the cement's curve.
        if (state.latest && line.msecs > state.latest->msecs)
            state.ageHours +=
                AgeFactor((line.concrete + state.latest->concrete) / 2, MaturitySettings{}) *
                static_cast<double>(std::min(line.msecs - state.latest->msecs, LongestIntervalMs)) /
                MsecsPerHour;
        if (line.settings) {
            state.settings = line.settings;
            const HourSetting read = SettingOf(*line.settings);
            if (state.settingsRead.empty() || state.settingsRead.back().second != read)
                state.settingsRead.emplace_back(line.msecs, read);
        }
        const int level = state.settings ? state.settings->PowerPercent : PowerRange.highest;
        state.samples.push_back({line.msecs, line.concrete, air.value_or(line.ambient),
                                 line.current, air.has_value() || line.ambient > 0,
                                 HydrationRate(CementOf(pour), state.ageHours, line.concrete),
                                 level > 0 ? std::min(level, PowerRange.highest) / 100.0 : 1.0});
        while (state.samples.front().msecs < line.msecs - kept) state.samples.pop_front();
        state.latest = line;
    });
    reader.OnAir([&](qint64 msecs, double celsius) {
        if (msecs <= nowMsecs) state.sensor = AirForecast::Point{msecs, celsius};
    });
    if (!ReadCuringRecord(record, reader, &error))
        return QStringLiteral("cannot read the record %1: %2").arg(record, error);
    const RecordReading* reading = &reader.Reading();
    const CuringSummary cured = summary.Result(reading->skipped);

    // A forecast that the air measured now belies is not taken, in the fit or ahead: the plan is
    // made without it and says why.
    if (forecast) {
        if (std::optional<QString> refused = ForecastRefusal(*forecast, state, nowMsecs)) {
            std::variant<PourPlan, QString> without =
                PlanPour(pour, record, now, nullptr, tariff, changeCostKwh);
            if (PourPlan* plan = std::get_if<PourPlan>(&without))
                plan->forecastRefused = std::move(refused);
            return without;
        }
    }
    const std::optional<double> measured = MeasuredAir(state, nowMsecs);
    const std::optional<double> forecastNow = forecast ? forecast->At(nowMsecs) : std::nullopt;
    const double forecastError = measured && forecastNow ? *forecastNow - *measured : 0;

    PourPlan plan{.now = now, .targetMpa = settings.strengthMpa, .by = settings.by};
    const double maturity = cured.strength ? cured.strength->maturity : 0;
    if (cured.strength) plan.strengthNowMpa = cured.strength->now.mpa;
    const auto holding = [&plan](const QString& why) {
        plan.reason = QStringLiteral("holding the present setting: ") + why;
        return plan;
    };
    if (!state.latest || !state.settings)
        return holding(QStringLiteral("the record holds no status read up to now"));
    const HourSetting present = SettingOf(*state.settings);
    plan.setting = present;
    // A record that stopped a while ago says nothing of the concrete now.
    const qint64 fresh = std::max<qint64>(
        StaleAfterPolls *
            std::chrono::duration_cast<std::chrono::milliseconds>(pour.period).count(),
        std::chrono::duration_cast<std::chrono::milliseconds>(LeastStaleAfter).count());
    if (nowMsecs - state.latest->msecs > fresh)
        return holding(
            QStringLiteral("the record's last reading is %1 h old; a plan needs one of "
                           "the last %2 min")
                .arg(static_cast<double>(nowMsecs - state.latest->msecs) / MsecsPerHour, 0, 'f', 1)
                .arg(fresh / 60'000));

    const std::optional<StrengthCurve> curve = StrengthCurve::Fit(pour.strength->points);
    const std::optional<double> target =
        curve ? curve->MaturityFor(settings.strengthMpa) : std::nullopt;
    if (!target)
        return holding(
            QStringLiteral("the calibration never reaches %1 MPa").arg(settings.strengthMpa));
    const auto toDeadline =
        static_cast<int>((settings.by.toMSecsSinceEpoch() - nowMsecs) / MsecsPerHour);
    // Past the deadline the plan only protects, over the hours ahead.
    const bool pastDeadline = toDeadline < 1;
    const int hours = pastDeadline ? ProtectionHours : toDeadline;

    AmbientSource ahead;
    std::optional<std::vector<double>> airAhead =
        AirAhead(state, forecast, forecastError, nowMsecs, hours, offset, ahead);
    if (!airAhead) {
        const QString why = QStringLiteral(
            "the air is at or below 0 °C, and the controller cannot tell how far below: without "
            "a forecast of the air the hours ahead cannot be planned");
        if (present.heating) return holding(why);
        // Heating off is never held in frost: the controller's own switching keeps the minimum.
        plan.setting =
            HourSetting{ProtectingSetpoint(pour.limits.minConcrete, state.settings->Hysteresis),
                        true, present.power > 0 ? present.power : PowerRange.highest};
        plan.reason =
            QStringLiteral("protecting the concrete at %1 °C: ").arg(plan.setting->setpoint) + why;
        return plan;
    }
    plan.air = *airAhead;
    PlanProblem problem{
        .air = std::move(*airAhead),
        .concrete = state.latest->concrete,
        .heaterOn = state.latest->current >= HeatingCurrent,
        .maturity = maturity,
        .targetMaturity = pastDeadline ? std::min(*target, maturity) : *target,
        .basis = pour.strength->basis,
        .maturitySettings = pour.maturity,
        .hysteresis = state.settings->Hysteresis,
        .noHeatBelow = static_cast<double>(NoHeatBelowC(*state.settings)),
        .minConcrete = pour.limits.minConcrete,
        .maxConcrete = pour.limits.maxConcrete,
        .maxCoolingPerHour = pour.limits.maxCoolingPerHour,
        .maxHeatingPerHour = settings.maxHeatingPerHour,
        .voltage = pour.voltage,
        .present = present,
        .changeCostKwh = changeCostKwh,
    };
    plan.ambientSource = {ahead.sensor || state.inFit.sensor,
                          ahead.forecast || state.inFit.forecast,
                          ahead.record || state.inFit.record};
    const std::vector<ThermalSample> samples(state.samples.begin(), state.samples.end());
    const std::optional<ThermalPrior> prior = PriorOf(pour, state.ageHours, state.latest->concrete);
    const std::variant<ThermalModel, QString> fitted =
        FitThermalModel(samples, prior ? &*prior : nullptr);
    if (const QString* why = std::get_if<QString>(&fitted)) return holding(*why);
    problem.model = std::get<ThermalModel>(fitted);
    plan.model = problem.model;
    problem.hydration =
        HydrationAhead(pour, problem.model, state.ageHours, state.latest->concrete, hours);
    if (tariff)
        for (int hour = 0; hour < hours; ++hour)
            problem.price.push_back(tariff->At(nowMsecs + hour * MsecsPerHour, offset));
    problem.maxPowerKw = settings.maxPowerKw;

    // What the plan keeps in hand while the model is unsure: the minimum raised, the supply's
    // limit judged by the same share, and more maturity aimed at. The course and the target are
    // then told as they are.
    plan.marginC = std::min(MostMarginC, MarginPerSpreadC * problem.model.spread);
    plan.targetMarginShare =
        std::min(MostTargetMarginShare, TargetMarginPerSpread * problem.model.spread);
    PlanProblem cautious = problem;
    cautious.modelMarginC = plan.marginC;
    cautious.powerMarginShare = problem.model.spread;
    if (maturity < problem.targetMaturity) {
        const double atMinimum = pour.strength->basis == MaturityBasis::TemperatureTimeFactor
                                     ? std::max(0.0, pour.limits.minConcrete - pour.maturity.datum)
                                     : AgeFactor(pour.limits.minConcrete, pour.maturity);
        cautious.targetMaturity +=
            (*target - maturity) * plan.targetMarginShare + atMinimum * TargetMarginHours;
    }
    // The minimum does not end at the deadline: the cure ends warm enough for the heater to
    // protect the concrete through the day after it.
    if (!pastDeadline) {
        AmbientSource after;
        if (const std::optional<std::vector<double>> longer = AirAhead(
                state, forecast, forecastError, nowMsecs, hours + ProtectionHours, offset, after))
            cautious.endFloorC = LeastProtectableC(
                cautious,
                std::span<const double>(*longer).subspan(static_cast<std::size_t>(hours)));
    }
    const HeatingPlan planned = PlanHeating(cautious);
    // Against what the site had set before the plan first changed it, or at the record's start.
    HourSetting site = present;
    if (!state.settingsRead.empty()) site = state.settingsRead.front().second;
    const auto applied = std::ranges::find_if(
        reading->acts, [](const ActLine& act) { return act.action == u"plan:applied"; });
    if (applied != reading->acts.end()) {
        const qint64 at = QDateTime::fromString(applied->time, Qt::ISODate).toMSecsSinceEpoch();
        if (at <= nowMsecs)
            for (const auto& [since, read] : state.settingsRead)
                if (since < at) site = read;
    }
    const Course held = Follow(problem, std::vector<HourSetting>(hours, site));
    // The cement's heat paced along the plan's own course, not at the concrete's warmth now.
    PlanProblem paced = problem;
    paced.hydration = HydrationAlong(pour, problem.model, state.ageHours, problem.concrete,
                                     planned.course.concrete);
    const Course course = Follow(paced, planned.hours, 30 * 24);
    for (int hour = 0; hour < hours; ++hour)
        plan.steps.push_back(
            {now.addSecs(3600LL * hour), planned.hours[static_cast<std::size_t>(hour)]});
    plan.setting = planned.hours.front();
    plan.feasible = pastDeadline ? maturity >= *target : planned.reachesTarget;
    plan.energyKwh = course.energyKwh;
    plan.energyKwhHolding = held.energyKwh;
    if (tariff) {
        plan.cost = course.cost;
        plan.costHolding = held.cost;
        plan.currency = tariff->Currency();
    }
    if (course.reachedAfterHours)
        plan.expectedReached =
            now.addSecs(static_cast<qint64>(std::round(*course.reachedAfterHours * 3600)));
    const bool heats = std::ranges::any_of(planned.hours, &HourSetting::heating);
    if (!planned.course.limitsKept && !heats)
        plan.reason = QStringLiteral(
                          "the cement's own heat would take the concrete past its maximum of "
                          "%1 °C: heating stays off")
                          .arg(pour.limits.maxConcrete);
    else if (!planned.course.limitsKept && planned.supplyTooSmall)
        plan.reason = QStringLiteral(
                          "the minimum cannot be kept within the supply's %1 kW: heating at the "
                          "limit, the concrete expected %2 °C below its minimum of %3 °C")
                          .arg(*settings.maxPowerKw)
                          .arg(planned.shortOfMinimumC, 0, 'f', 1)
                          .arg(pour.limits.minConcrete);
    else if (!planned.course.limitsKept)
        plan.reason = QStringLiteral(
                          "the limits cannot be kept with the heater as it is: heating as hard "
                          "as it can, the concrete expected %1 °C below its minimum of %2 °C")
                          .arg(planned.shortOfMinimumC, 0, 'f', 1)
                          .arg(pour.limits.minConcrete);
    else if (pastDeadline)
        plan.reason =
            (maturity >= *target ? QStringLiteral("the deadline is past and %1 MPa reached")
                                       .arg(settings.strengthMpa)
                                 : QStringLiteral("the deadline is past with %1 of %2 MPa")
                                       .arg(plan.strengthNowMpa.value_or(0), 0, 'f', 1)
                                       .arg(settings.strengthMpa)) +
            QStringLiteral(
                ": protecting the concrete at the least energy that keeps its minimum "
                "and its cooling limit");
    else if (maturity >= *target)
        plan.reason = QStringLiteral(
                          "%1 MPa is reached: protecting the concrete at the least energy that "
                          "keeps its minimum and its cooling limit")
                          .arg(settings.strengthMpa);
    else if (!planned.reachesTarget)
        plan.reason = QStringLiteral(
                          "%1 MPa cannot be reached by the deadline within the limits: "
                          "heating as fast as they allow")
                          .arg(settings.strengthMpa);
    // A heater too small for the frost leaves the concrete as cold as a supply too small does.
    plan.shortOfSupply = !planned.course.limitsKept && heats && planned.shortOfMinimumC > 0;
    return plan;
}

PlanWithForecast PlanPourReadingForecast(const Pour& pour, const QString& record,
                                         const QDateTime& now, const AirForecast* fromBroker) {
    std::optional<AirForecast> forecast;
    std::optional<QString> trouble;
    std::optional<Tariff> tariff;
    std::optional<QString> tariffTrouble;
    if (pour.plan && pour.plan->tariff) {
        auto read = Tariff::Of(*pour.plan->tariff);
        if (QString* error = std::get_if<QString>(&read))
            tariffTrouble =
                QStringLiteral("cannot read the prices %1; planning the energy alone").arg(*error);
        else
            tariff = std::get<Tariff>(std::move(read));
    }
    if (fromBroker) {
        forecast = *fromBroker;
    } else if (pour.plan && pour.plan->forecast) {
        auto read = AirForecast::Read(*pour.plan->forecast);
        if (QString* error = std::get_if<QString>(&read))
            trouble =
                QStringLiteral("cannot read the forecast %1; planning without it").arg(*error);
        else
            forecast = std::get<AirForecast>(std::move(read));
    }
    return {
        PlanPour(pour, record, now, forecast ? &*forecast : nullptr, tariff ? &*tariff : nullptr),
        std::move(trouble), std::move(tariffTrouble)};
}
