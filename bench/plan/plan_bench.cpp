// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the heating planner on the simulator's winter pour, a pour whose physics it never
// reads: a slab placed at six in the evening, a winter week with a cold front, 20 MPa wanted five
// days later. Three ways of heating it, each run on the pour's own simulated clock with its
// record kept as the monitor keeps it (a status read an hour, a poll a minute):
// - holding 20 °C, as sites do by habit;
// - the best constant set point chosen in hindsight: the cheapest one that reaches the target by
//   the deadline, held until the target, then the protecting one (its low point just above the
//   minimum);
// - the planner, asked every hour from the record and the forecast, its setting applied.
// Against two deadlines: one that protection alone meets, one that needs heat. Then the same pour
// in a week three degrees colder, its air below zero throughout, planned without a forecast (the
// controller's air byte has no sign: the planner cannot know the air, and must hold). Then one
// planner call on a month of record, timed. Prints the tables.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "plan/forecast.h"
#include "plan/heating_plan.h"
#include "plan/pour_plan.h"
#include "sim/winter_pour.h"

namespace {

constexpr double TargetMpa = 20;
const QDateTime Placed(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));

int NoSync(int) {
    return 0;
}

struct Outcome {
    double energyKwh = 0;
    std::optional<double> reachedHours;
    double lowest = 1e9;                       // °C of concrete
    double steepestCooling = 0;                // °C over an hour
    std::optional<double> expectedErrorHours;  // the planner's, asked a day before the deadline
    int changes = 0;                           // of the setting, after the first hour's
};

// What decides the setting each hour: given the hour and the record so far, the set point and
// whether heating is allowed; none keeps the present.
using Decide = std::function<std::optional<std::pair<int, int>>(int hour, double maturity)>;

class Bench {
  public:
    explicit Bench(int deadlineHours, double airShift = 0) : airShift_(airShift) {
        QFile forecast(folder_.filePath("forecast.csv"));
        forecast.open(QIODevice::WriteOnly);
        forecast.write("time,ambient_c\n");
        // The forecast misses the air by up to a degree, as forecasts do.
        for (int hour = -1; hour <= 24 * 31; ++hour)
            forecast.write(QStringLiteral("%1,%2\n")
                               .arg(Placed.addSecs(3600LL * hour).toString(Qt::ISODate))
                               .arg(WinterPour::Air(hour) + std::sin(hour / 7.0), 0, 'f', 1)
                               .toUtf8());
        forecast.close();
        QFile file(folder_.filePath("pour.toml"));
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("[pour]\nname = \"bench\"\nplaced = %1\n"
                                  "[strength]\npoints = [[250, 5.1], [500, 9.8], [1000, 14.5], "
                                  "[2000, 20.4]]\n[plan]\nstrength_mpa = %2\nby = %3\n"
                                  "forecast = \"forecast.csv\"\nmode = \"apply\"\n")
                       .arg(Placed.toString(Qt::ISODate))
                       .arg(TargetMpa)
                       .arg(Placed.addSecs(3600LL * deadlineHours).toString(Qt::ISODate))
                       .toUtf8());
        file.close();
        pour_ = std::get<Pour>(ReadPourFile(file.fileName()));
        forecast_ = std::get<AirForecast>(AirForecast::Read(folder_.filePath("forecast.csv")));
        target_ = StrengthCurve::Fit(pour_.strength->points)->MaturityFor(TargetMpa).value();
    }

    const Pour& ThePour() const { return pour_; }
    QString Path(const QString& name) const { return folder_.filePath(name); }
    const AirForecast& Forecast() const { return *forecast_; }
    double TargetMaturity() const { return target_; }

    // Runs the pour for `hours`, keeping its record at `record`, asking `decide` every hour.
    Outcome Run(const QString& name, int hours, const Decide& decide,
                const std::function<void(int, const QString&)>& everyHour = {}) {
        const QString record = folder_.filePath(name + ".csv");
        QFile::remove(record);
        QString error;
        std::optional<ReadingsLog> log = ReadingsLog::Open(record, &error, NoSync);
        WinterPour pour(12, WinterPour::Physics{.airShift = airShift_});
        SimulatedSettings settings{100, 20, 1, 15, 2, 3};
        Outcome outcome;
        double maturity = 0;
        std::vector<double> lastHour;
        for (int minute = 0; minute < hours * 60; ++minute) {
            const double hour = minute / 60.0;
            const QDateTime now = Placed.addSecs(60LL * minute);
            if (minute % 60 == 0) {
                if (everyHour) everyHour(minute / 60, record);
                if (const auto setting = decide(minute / 60, maturity)) {
                    const HourSetting was{settings.setpoint, settings.heatingAllowed == 1};
                    const HourSetting now{setting->first, setting->second == 1};
                    if (minute > 0 && !SameSetting(was, now)) ++outcome.changes;
                    settings.setpoint = static_cast<std::uint8_t>(setting->first);
                    settings.heatingAllowed = static_cast<std::uint8_t>(setting->second);
                }
            }
            const double before = pour.Concrete();
            pour.Advance(1, hour, settings);
            maturity += std::max(0.0, (before + pour.Concrete()) / 2 + 10) / 60;
            if (!outcome.reachedHours && maturity >= target_) outcome.reachedHours = hour;
            outcome.lowest = std::min(outcome.lowest, pour.Concrete());
            lastHour.push_back(pour.Concrete());
            if (lastHour.size() > 60) {
                outcome.steepestCooling =
                    std::max(outcome.steepestCooling, lastHour.front() - lastHour.back());
                lastHour.erase(lastHour.begin());
            }
            const auto bytes = pour.Readings(settings, pour.AirAt(hour));
            const ControllerReadings readings{bytes[0], bytes[1], bytes[2], bytes[3]};
            if (minute % 60 == 0)
                log->LogStatus(now, readings,
                               {settings.power, settings.setpoint, settings.heatingAllowed,
                                settings.noHeatLimit, settings.hysteresis, settings.illumination});
            else
                log->LogPoll(now, readings);
        }
        outcome.energyKwh = pour.EnergyKwh();
        return outcome;
    }

  private:
    double airShift_;
    QTemporaryDir folder_;
    Pour pour_;
    std::optional<AirForecast> forecast_;
    double target_ = 0;
};

QString Hours(const std::optional<double>& hours) {
    return hours ? QStringLiteral("%1 h").arg(*hours, 0, 'f', 1) : QStringLiteral("never");
}

}  // namespace

// The three ways of heating against one deadline, as a table. `frost`: the colder week, planned
// without its forecast.
void Compare(int deadlineHours, const std::optional<QString>& keep, bool frost = false) {
    Bench bench(deadlineHours, frost ? -3 : 0);

    std::fprintf(stderr, "plan bench: holding 20 °C\n");
    const Outcome held = bench.Run("held", deadlineHours, [](int, double) {
        return std::optional(std::pair{20, 1});
    });

    // The cheapest constant set point that reaches the target by the deadline, held from
    // `from` (20 °C before it) until the target, then the protecting one.
    const auto bestConstant = [&](int from) {
        std::optional<std::pair<int, Outcome>> best;
        for (int setpoint = 8; setpoint <= 30; setpoint += 2) {
            const Outcome constant = bench.Run("constant", deadlineHours, [&](int hour, double m) {
                if (hour < from) return std::optional(std::pair{20, 1});
                return std::optional(std::pair{m >= bench.TargetMaturity() ? 8 : setpoint, 1});
            });
            if (constant.reachedHours && *constant.reachedHours <= deadlineHours &&
                constant.lowest >= bench.ThePour().limits.minConcrete &&
                (!best || constant.energyKwh < best->second.energyKwh))
                best = {setpoint, constant};
        }
        return best;
    };
    std::fprintf(stderr, "plan bench: every constant set point, in hindsight\n");
    const std::optional<std::pair<int, Outcome>> best = bestConstant(0);

    std::fprintf(stderr, "plan bench: the planner, asked every hour\n");
    std::optional<QDateTime> expected;
    double longestCallMs = 0;
    std::optional<std::pair<int, int>> planned;
    std::optional<int> learnt;  // the first hour the planner had a model
    // What the controller holds, and when the plan last changed it: carried out as the monitor
    // does (PlanFollower), a setting that heats less waits an hour after the last change.
    HourSetting controller{20, true};
    std::optional<int> changedAt;
    Outcome plannedOutcome = bench.Run(
        "planned", deadlineHours, [&](int, double) { return planned; },
        [&](int hour, const QString& record) {
            planned.reset();
            if (hour == 0) return;
            QElapsedTimer timer;
            timer.start();
            const auto plan = PlanPour(bench.ThePour(), record, Placed.addSecs(3600LL * hour),
                                       frost ? nullptr : &bench.Forecast());
            longestCallMs = std::max(longestCallMs, static_cast<double>(timer.elapsed()));
            const PourPlan& made = std::get<PourPlan>(plan);
            if (!learnt && made.model) learnt = hour;
            const std::optional<std::chrono::minutes> since =
                changedAt ? std::optional(std::chrono::minutes(60 * (hour - *changedAt)))
                          : std::nullopt;
            if (made.setting && CarryOutNow(controller, *made.setting, since)) {
                controller = *made.setting;
                changedAt = hour;
                planned = std::pair{controller.setpoint, controller.heating ? 1 : 0};
            }
            if (hour == deadlineHours - 24 && made.expectedReached)
                expected = *made.expectedReached;
        });
    // The records of holding 20 °C and of the plan, for ovladani --report to draw.
    if (keep) {
        for (const char* name : {"held", "planned"}) {
            const QString copy =
                QStringLiteral("%1/%2-%3h.csv").arg(*keep).arg(name).arg(deadlineHours);
            QFile::remove(copy);
            QFile::copy(bench.Path(QStringLiteral("%1.csv").arg(name)), copy);
        }
        QFile::remove(*keep + QStringLiteral("/pour-%1h.toml").arg(deadlineHours));
        QFile::copy(bench.Path("pour.toml"),
                    *keep + QStringLiteral("/pour-%1h.toml").arg(deadlineHours));
        QFile::remove(*keep + QStringLiteral("/forecast.csv"));
        QFile::copy(bench.Path("forecast.csv"), *keep + QStringLiteral("/forecast.csv"));
    }
    if (expected && plannedOutcome.reachedHours)
        plannedOutcome.expectedErrorHours =
            static_cast<double>(Placed.secsTo(*expected)) / 3600 - *plannedOutcome.reachedHours;

    std::fprintf(stderr, "plan bench: every constant set point after the planner's learning\n");
    const std::optional<std::pair<int, Outcome>> bestAfter =
        learnt ? bestConstant(*learnt) : std::nullopt;

    const auto row = [deadlineHours](const char* name, const Outcome& outcome) {
        std::printf("| %s | %.1f kWh | %s | %.1f °C | %.1f °C | %.1f |\n", name, outcome.energyKwh,
                    Hours(outcome.reachedHours).toUtf8().constData(), outcome.lowest,
                    outcome.steepestCooling, outcome.changes * 24.0 / deadlineHours);
    };
    std::printf("\n%.0f MPa by %d h after placing%s:\n\n", TargetMpa, deadlineHours,
                frost ? ", the week 3 °C colder, planned without a forecast" : "");
    std::printf(
        "| Heating | energy to the deadline | %.0f MPa reached after | lowest concrete | "
        "steepest cooling in an hour | changes a day |\n|---|---|---|---|---|---|\n",
        TargetMpa);
    row("holding 20 °C", held);
    if (best)
        row(QStringLiteral("best constant in hindsight (%1 °C)")
                .arg(best->first)
                .toUtf8()
                .constData(),
            best->second);
    if (bestAfter)
        row(QStringLiteral("the same after %1 h at 20 °C, as the planner learnt (%2 °C)")
                .arg(*learnt)
                .arg(bestAfter->first)
                .toUtf8()
                .constData(),
            bestAfter->second);
    row("the planner", plannedOutcome);
    std::printf("\n| Measure | value | aim |\n|---|---|---|\n");
    if (best)
        std::printf("| the planner's energy against the best constant | %.2f x | <= 1 x |\n",
                    plannedOutcome.energyKwh / best->second.energyKwh);
    if (bestAfter)
        std::printf(
            "| the planner's energy against the best constant after the same learning "
            "| %.2f x | |\n",
            plannedOutcome.energyKwh / bestAfter->second.energyKwh);
    std::printf("| the planner's energy against holding 20 °C | %.0f %% less | >= 30 %% less |\n",
                100 * (1 - plannedOutcome.energyKwh / held.energyKwh));
    std::printf("| expected_reached asked 24 h before the deadline, off by | %s | within 2 h |\n",
                plannedOutcome.expectedErrorHours
                    ? QStringLiteral("%1 h")
                          .arg(*plannedOutcome.expectedErrorHours, 0, 'f', 1)
                          .toUtf8()
                          .constData()
                    : "not expected");
    std::printf("| the longest hourly planner call over the %d h | %.0f ms | |\n", deadlineHours,
                longestCallMs);
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // --keep DIR: the records of the last runs stay there.
    std::optional<QString> keep;
    if (argc == 3 && QByteArray(argv[1]) == "--keep") keep = QString::fromLocal8Bit(argv[2]);
    // A deadline that protection alone meets, and one that needs heat.
    Compare(120, keep);
    Compare(96, keep);
    Compare(96, std::nullopt, true);
    Bench bench(96);
    std::fprintf(stderr, "plan bench: one call on a month of record\n");
    double monthMs = 0;
    bench.Run(
        "month", 30 * 24,
        [](int, double) {
            return std::optional(std::pair{12, 1});
        },
        [&](int hour, const QString& record) {
            if (hour != 30 * 24 - 1) return;
            Pour late = bench.ThePour();
            late.plan->by = Placed.addDays(33);
            QElapsedTimer timer;
            timer.start();
            PlanPour(late, record, Placed.addSecs(3600LL * hour), &bench.Forecast());
            monthMs = static_cast<double>(timer.elapsed());
        });

    std::printf(
        "\n| Measure | value | aim |\n|---|---|---|\n"
        "| one planner call on a month of record (43,200 readings) | %.0f ms | < 200 ms |\n",
        monthMs);
    return 0;
}
