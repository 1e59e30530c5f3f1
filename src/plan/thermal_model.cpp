// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/thermal_model.h"

#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "curing/curing_record.h"
#include "curing/curing_summary.h"

namespace {

constexpr double MsecsPerHour = 3'600'000.0;
constexpr qint64 WindowMsecs = 3'600'000;

struct Window {
    double rise;      // °C
    double airLead;   // ∫(Ta - T) dt, °C·h
    double ampHours;  // ∫I dt, A·h
    double hours;
};

// The least-squares constants of the windows' rises against the first N of the integrals (air
// lead, ampere-hours, hours), by the normal equations solved with partial pivoting; none when
// they are singular (nothing varied that would tell the constants apart).
template <int N>
std::optional<std::array<double, N>> LeastSquares(const std::vector<Window>& windows) {
    std::array<std::array<double, N + 1>, N> m{};
    for (const Window& w : windows) {
        const std::array<double, 3> x{w.airLead, w.ampHours, w.hours};
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) m[i][j] += x[i] * x[j];
            m[i][N] += x[i] * w.rise;
        }
    }
    double scale = 1e-300;
    for (int i = 0; i < N; ++i) scale += std::abs(m[i][i]);
    for (int column = 0; column < N; ++column) {
        int pivot = column;
        for (int row = column + 1; row < N; ++row)
            if (std::abs(m[row][column]) > std::abs(m[pivot][column])) pivot = row;
        std::swap(m[column], m[pivot]);
        if (std::abs(m[column][column]) < 1e-9 * scale) return std::nullopt;
        for (int row = 0; row < N; ++row) {
            if (row == column) continue;
            const double factor = m[row][column] / m[column][column];
            for (int k = column; k <= N; ++k) m[row][k] -= factor * m[column][k];
        }
    }
    std::array<double, N> solved{};
    for (int i = 0; i < N; ++i) solved[i] = m[i][N] / m[i][i];
    return solved;
}

double ErrorOf(const ThermalModel& model, std::span<const Window> windows) {
    double squares = 0;
    for (const Window& w : windows) {
        const double predicted =
            model.loss * w.airLead + model.gain * w.ampHours + model.hydration * w.hours;
        squares += (predicted - w.rise) * (predicted - w.rise);
    }
    return windows.empty() ? 0 : std::sqrt(squares / static_cast<double>(windows.size()));
}

// The constants the windows give, with their error.
std::variant<ThermalModel, QString> FitWindows(const std::vector<Window>& windows) {
    std::optional<std::array<double, 3>> solved = LeastSquares<3>(windows);
    // The cement gives heat and never takes it: a fit that wants it to has taken the whole
    // degrees' blur for it, and is made again without it.
    if (solved && (*solved)[2] < 0) {
        const std::optional<std::array<double, 2>> without = LeastSquares<2>(windows);
        solved = without ? std::optional(std::array<double, 3>{(*without)[0], (*without)[1], 0})
                         : std::nullopt;
    }
    if (!solved)
        return QStringLiteral(
            "the heater was on in none or in all of the hours the fit can use: its effect "
            "cannot be told from the air's yet");
    ThermalModel model{.loss = (*solved)[0],
                       .gain = (*solved)[1],
                       .hydration = (*solved)[2],
                       .windows = static_cast<int>(windows.size())};
    model.errorC = ErrorOf(model, windows);
    return model;
}

// Why the constants are none a concrete element can have, in words a site engineer reads.
std::optional<QString> Unphysical(const ThermalModel& model) {
    if (model.loss < LeastLossPerH || model.loss > MostLossPerH)
        return QStringLiteral(
                   "the record would have the concrete lose %1 % of its lead over the air an "
                   "hour, which no concrete element does (%2 to %3 %)")
            .arg(100 * model.loss, 0, 'f', 1)
            .arg(100 * LeastLossPerH, 0, 'f', 1)
            .arg(100 * MostLossPerH, 0, 'f', 0);
    if (model.gain < LeastGainPerA || model.gain > MostGainPerA)
        return QStringLiteral(
                   "the record would have the heater warm the concrete %1 °C an hour per "
                   "ampere, which no heater and element do (%2 to %3)")
            .arg(model.gain, 0, 'g', 3)
            .arg(LeastGainPerA)
            .arg(MostGainPerA);
    if (model.hydration > MostHydrationPerH)
        return QStringLiteral(
                   "the record would have the cement warm the concrete %1 °C an hour on its "
                   "own, more than any cement does (%2)")
            .arg(model.hydration, 0, 'f', 1)
            .arg(MostHydrationPerH);
    return std::nullopt;
}

}  // namespace

double ThermalModel::After(double concrete, double air, double current, double hours) const {
    if (loss <= 0) return concrete + (gain * current + hydration) * hours;
    const double settled = air + (gain * current + hydration) / loss;
    return settled + (concrete - settled) * std::exp(-loss * hours);
}

std::variant<ThermalModel, QString> FitThermalModel(std::span<const ThermalSample> samples) {
    if (samples.empty()) return QStringLiteral("the record holds no readings yet");
    const qint64 since = samples.back().msecs -
                         std::chrono::duration_cast<std::chrono::milliseconds>(FitDays).count();
    std::vector<Window> windows;
    int censored = 0;
    int considered = 0;
    double heatingAmps = 0;
    int heatingSamples = 0;
    std::optional<Window> open;
    const ThermalSample* start = nullptr;
    const ThermalSample* previous = nullptr;
    for (const ThermalSample& sample : samples) {
        if (sample.msecs < since) continue;
        ++considered;
        if (sample.current >= HeatingCurrent) {
            heatingAmps += sample.current;
            ++heatingSamples;
        }
        // A gap, a clock set back or an air that is not known ends the window without counting
        // it.
        if (!sample.airKnown) {
            previous = nullptr;
            ++censored;
            continue;
        }
        if (!previous || sample.msecs <= previous->msecs ||
            sample.msecs - previous->msecs > LongestIntervalMs) {
            open = Window{};
            start = &sample;
            previous = &sample;
            continue;
        }
        const double hours = static_cast<double>(sample.msecs - previous->msecs) / MsecsPerHour;
        const double current = (previous->current + sample.current) / 2;
        open->airLead +=
            hours * ((previous->air - previous->concrete) + (sample.air - sample.concrete)) / 2;
        open->ampHours += hours * current;
        open->hours += hours;
        previous = &sample;
        if (sample.msecs - start->msecs >= WindowMsecs) {
            open->rise = sample.concrete - start->concrete;
            windows.push_back(*open);
            open = Window{};
            start = &sample;
        }
    }
    double hoursFitted = 0;
    for (const Window& window : windows) hoursFitted += window.hours;
    if (hoursFitted < LeastHoursFitted && censored * 2 > considered)
        return QStringLiteral(
                   "the air was at or below 0 °C for most of the record, and the controller "
                   "cannot tell how far below: the pour cannot be learnt without a forecast of "
                   "the air (%1 h of readings the fit can use; %2 h are needed)")
            .arg(hoursFitted, 0, 'f', 1)
            .arg(LeastHoursFitted);
    if (hoursFitted < LeastHoursFitted)
        return QStringLiteral("the record holds %1 h of readings the fit can use; %2 h are needed")
            .arg(hoursFitted, 0, 'f', 1)
            .arg(LeastHoursFitted);

    const std::variant<ThermalModel, QString> fitted = FitWindows(windows);
    if (const QString* why = std::get_if<QString>(&fitted)) return *why;
    ThermalModel model = std::get<ThermalModel>(fitted);
    model.heatingCurrent = heatingSamples > 0 ? heatingAmps / heatingSamples : 0;
    model.hoursFitted = hoursFitted;
    if (model.heatingCurrent <= 0)
        return QStringLiteral(
                   "the heater drew no current in the last %1 h: its effect cannot "
                   "be learnt yet")
            .arg(hoursFitted, 0, 'f', 0);
    if (const std::optional<QString> why = Unphysical(model)) return *why;
    if (model.errorC > WorstErrorC)
        return QStringLiteral("the fit misses the record by %1 °C an hour, more than %2 °C")
            .arg(model.errorC, 0, 'f', 2)
            .arg(WorstErrorC);
    // Made again without the newest windows, the model must foresee them about as well.
    const auto checked =
        static_cast<std::size_t>(std::ceil(CheckedShare * static_cast<double>(windows.size())));
    const std::vector<Window> older(windows.begin(), windows.end() - static_cast<long>(checked));
    const std::variant<ThermalModel, QString> earlier = FitWindows(older);
    const ThermalModel* learnt = std::get_if<ThermalModel>(&earlier);
    const double missed =
        learnt ? ErrorOf(*learnt, std::span(windows).last(checked)) : WorstErrorC * 10;
    if (!learnt || Unphysical(*learnt) || missed > std::max(WorstErrorC, 2 * model.errorC))
        return QStringLiteral(
                   "what the older hours of the record teach does not foresee the newest ones "
                   "(%1 °C an hour off): the record does not yet tell how this pour warms and "
                   "cools")
            .arg(missed, 0, 'f', 2);
    return model;
}
