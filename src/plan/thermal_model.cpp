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
    double hydration = 0;  // ∫ hydration basis dt, °C
};

// What the fit is drawn to besides the windows: each constant's prior value and weight.
template <int N>
struct Pull {
    std::array<double, N> value{};
    std::array<double, N> weight{};
};

// The least-squares constants of the windows' rises against the first N of the integrals (air
// lead, ampere-hours, the hydration basis's integral), drawn to `pull`, with the diagonal of the
// inverse of the normal matrix (each constant's variance per unit of the rises' noise):
// Gauss-Jordan with partial pivoting. None when the matrix is singular (nothing varied that would
// tell the constants apart).
template <int N>
struct Solved {
    std::array<double, N> constants{};
    std::array<double, N> variance{};
};

template <int N>
std::optional<Solved<N>> LeastSquares(const std::vector<Window>& windows,
                                      const Pull<N>& pull = {}) {
    std::array<std::array<double, 2 * N + 1>, N> m{};
    for (const Window& w : windows) {
        const std::array<double, 3> x{w.airLead, w.ampHours, w.hydration};
        for (int i = 0; i < N; ++i) {
            for (int j = 0; j < N; ++j) m[i][j] += x[i] * x[j];
            m[i][N] += x[i] * w.rise;
        }
    }
    for (int i = 0; i < N; ++i) {
        m[i][i] += pull.weight[i];
        m[i][N] += pull.weight[i] * pull.value[i];
        m[i][N + 1 + i] = 1;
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
            for (int k = column; k <= 2 * N; ++k) m[row][k] -= factor * m[column][k];
        }
    }
    Solved<N> solved;
    for (int i = 0; i < N; ++i) {
        solved.constants[i] = m[i][N] / m[i][i];
        solved.variance[i] = m[i][N + 1 + i] / m[i][i];
    }
    return solved;
}

double ErrorOf(const ThermalModel& model, std::span<const Window> windows) {
    double squares = 0;
    for (const Window& w : windows) {
        const double predicted =
            model.loss * w.airLead + model.gain * w.ampHours + model.hydrationScale * w.hydration;
        squares += (predicted - w.rise) * (predicted - w.rise);
    }
    return windows.empty() ? 0 : std::sqrt(squares / static_cast<double>(windows.size()));
}

// A prior's pull on the constants: its weight is the rises' noise over its own, squared.
Pull<3> PullOf(const ThermalPrior* prior) {
    if (!prior) return {};
    const auto weight = [](double sd) {
        return RiseNoiseC * RiseNoiseC / (sd * sd);
    };
    return {{prior->model.loss, prior->model.gain, prior->model.hydrationScale},
            {weight(prior->lossSd), weight(prior->gainSd), weight(prior->hydrationSd)}};
}

// The constants the windows give, drawn to the prior when there is one, with their error and
// spread.
std::variant<ThermalModel, QString> FitWindows(const std::vector<Window>& windows,
                                               const ThermalPrior* prior, double basisNow) {
    const Pull<3> pull = PullOf(prior);
    std::optional<Solved<3>> solved = LeastSquares<3>(windows, pull);
    // The cement gives heat and never takes it: a fit that wants it to has taken the whole
    // degrees' blur for it, and is made again without it.
    if (solved && solved->constants[2] < 0) {
        const std::optional<Solved<2>> without = LeastSquares<2>(
            windows, Pull<2>{{pull.value[0], pull.value[1]}, {pull.weight[0], pull.weight[1]}});
        solved = without
                     ? std::optional(Solved<3>{{without->constants[0], without->constants[1], 0},
                                               {without->variance[0], without->variance[1], 0}})
                     : std::nullopt;
    }
    if (!solved)
        return QStringLiteral(
            "the heater was on in none or in all of the hours the fit can use: its effect "
            "cannot be told from the air's yet");
    ThermalModel model{.loss = solved->constants[0],
                       .gain = solved->constants[1],
                       .hydration = solved->constants[2] * basisNow,
                       .hydrationScale = solved->constants[2],
                       .windows = static_cast<int>(windows.size())};
    model.errorC = ErrorOf(model, windows);
    // The noise of the rises, as the windows show it, and never less than their whole degrees'.
    const double noise = std::max(RiseNoiseC, model.errorC);
    const auto share = [&](int i, double value) {
        return value > 0 ? noise * std::sqrt(std::max(0.0, solved->variance[i])) / value : 1.0;
    };
    model.spread = std::hypot(share(0, model.loss), share(1, model.gain));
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

std::variant<ThermalModel, QString> FitThermalModel(std::span<const ThermalSample> samples,
                                                    const ThermalPrior* prior) {
    if (samples.empty() && !prior) return QStringLiteral("the record holds no readings yet");
    if (samples.empty()) {
        // The prior alone, its cement's heat as the prior gives it now.
        std::variant<ThermalModel, QString> alone = FitWindows({}, prior, 1);
        if (ThermalModel* model = std::get_if<ThermalModel>(&alone)) {
            model->hydration = prior->model.hydration;
            model->heatingCurrent = prior->model.heatingCurrent;
        }
        return alone;
    }
    const qint64 since = samples.back().msecs -
                         std::chrono::duration_cast<std::chrono::milliseconds>(FitDays).count();
    const double basisNow = samples.back().hydrationBasis;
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
            heatingAmps += sample.current / std::max(sample.powerShare, 0.1);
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
        open->hydration += hours * (previous->hydrationBasis + sample.hydrationBasis) / 2;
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
    if (prior && hoursFitted < LeastHoursFitted) {
        const std::variant<ThermalModel, QString> fitted = FitWindows(windows, prior, basisNow);
        if (const QString* why = std::get_if<QString>(&fitted)) return *why;
        ThermalModel model = std::get<ThermalModel>(fitted);
        model.heatingCurrent =
            heatingSamples > 0 ? heatingAmps / heatingSamples : prior->model.heatingCurrent;
        model.hoursFitted = hoursFitted;
        if (const std::optional<QString> why = Unphysical(model)) return *why;
        return model;
    }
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

    const std::variant<ThermalModel, QString> fitted = FitWindows(windows, prior, basisNow);
    if (const QString* why = std::get_if<QString>(&fitted)) return *why;
    ThermalModel model = std::get<ThermalModel>(fitted);
    model.heatingCurrent = heatingSamples > 0 ? heatingAmps / heatingSamples
                           : prior            ? prior->model.heatingCurrent
                                              : 0;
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
    const std::variant<ThermalModel, QString> earlier = FitWindows(older, prior, basisNow);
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
