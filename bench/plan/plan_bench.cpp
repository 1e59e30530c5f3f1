// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the heating planner on pours whose physics it never reads: the simulator's winter
// pour, a thin slab under blankets and a massive wall with a strong cement, each described in
// its pour file as a site would describe it (the element, its facings, the heater, the cement),
// which is not how the simulator makes it. Each is run on its own simulated clock with its record
// kept as the monitor keeps it (a status read an hour, a poll a minute, whole degrees, no sign
// below zero, and the site's outdoor sensor every ten minutes), three ways from placing to the
// deadline:
// - holding 20 °C, as sites do by habit;
// - the best constant set point chosen in hindsight: the cheapest one that reaches the target by
//   the deadline with the minimum kept, held until the target, then the protecting one;
// - the planner, asked every hour from the record (and the forecast), its setting carried out as
//   the monitor carries it out, from the first hour.
// Each with and without a forecast, and with and without a two-rate tariff. Then one planner call
// on a month of record, timed. Prints the tables.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

#include "curing/curing_record.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "plan/forecast.h"
#include "plan/heating_plan.h"
#include "plan/pour_plan.h"
#include "plan/tariff.h"
#include "sim/winter_pour.h"

namespace {

const QDateTime Placed(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));

int NoSync(int) {
    return 0;
}

// A pour as the simulator makes it, and as its pour file describes it.
struct BenchPour {
    const char* name;
    WinterPour::Physics physics;
    double placedAt;  // °C of the fresh concrete
    const char* description;
    const char* strength;  // [strength] points
    double targetMpa;
    int deadlineHours;
    const char* planLines = "";  // more of its [plan]
};

// Illustrative rates of a Czech two-rate supply (distribution and energy together), the low one
// eight hours a day.
constexpr const char* TwoRates =
    "[plan.tariff]\nlow_rate = 2.9\nhigh_rate = 5.1\nlow_hours = [[22, 6]]\n"
    "weekend_low_hours = [[22, 6]]\n";

// The simulator's winter pour as its pour file describes it, and its mix's calibration.
constexpr const char* WinterSlab =
    "[element]\nshape = \"slab\"\nthickness_m = 0.2\narea_m2 = 10\nformwork = \"plywood\"\n"
    "cover = \"blanket\"\n[heater]\ncurrent_a = 16\n[cement]\nclass = \"CEM II/B-S 32.5 R\"\n"
    "content_kg_m3 = 300\n";
constexpr const char* WinterSlabStrength = "[[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]";

const BenchPour Pours[] = {
    // The simulator's winter pour: two cubic metres of slab, 110 W/K to the air, a 3.68 kW
    // heater, 600 kg of cement.
    {"the winter slab", {}, 12, WinterSlab, WinterSlabStrength, 20, 120},
    // The same by a deadline that needs heat.
    {"the winter slab, sooner", {}, 12, WinterSlab, WinterSlabStrength, 20, 96},
    // A thin slab, 30 m² of 12 cm on plywood under blankets: more surface than mass, in the
    // wind; a rapid Portland cement.
    {"the thin slab under blankets",
     {.heatCapacity = 7.8e6,
      .lossToAir = 260,
      .heaterPower = 3680,
      .hydrationHeat = 3.6 * 330 * 3.9e5,
      .hydrationHours = 14,
      .hydrationShape = 1.0},
     10,
     "[element]\nshape = \"slab\"\nthickness_m = 0.12\narea_m2 = 30\nformwork = \"plywood\"\n"
     "cover = \"blanket\"\n[heater]\npower_kw = 3.7\n[cement]\nclass = \"CEM I 42.5 R\"\n"
     "content_kg_m3 = 330\n",
     "[[250, 6.0], [500, 11.5], [1000, 16.8], [2000, 22.5]]",
     20,
     72},
    // A wall 0.5 m thick, 12 m long and 3 m high in plywood, bare to the wind on both faces:
    // much mass, and a strong cement whose heat carries it through the first days; the week
    // three degrees colder.
    {"the massive wall, strong cement",
     {.heatCapacity = 18 * 2.3e6,
      .lossToAir = 300,
      .heaterPower = 3680,
      .hydrationHeat = 18 * 380 * 4.0e5,
      .hydrationHours = 11,
      .hydrationShape = 1.05,
      .airShift = -3},
     14,
     "[element]\nshape = \"wall\"\nthickness_m = 0.5\narea_m2 = 36\nformwork = \"plywood\"\n"
     "cover = \"none\"\n[heater]\ncurrent_a = 16\n[cement]\nclass = \"CEM I 52.5 R\"\n"
     "content_kg_m3 = 380\n",
     "[[200, 9.0], [400, 17.5], [800, 26.0], [1600, 34.0]]",
     34,
     72},
};

// To the deadline, and for the changes and the lowest concrete, a day past it.
struct Outcome {
    double energyKwh = 0;
    double cost = 0;
    std::optional<double> reachedHours;
    double lowest = 1e9;                       // °C of concrete
    double highest = -1e9;                     // °C of concrete
    double steepestCooling = 0;                // °C over an hour
    double mostInAnHourKwh = 0;                // drawn in one hour from the placing
    std::optional<double> expectedErrorHours;  // the planner's, asked a day before the deadline
    int changes = 0;  // of the set point, heating or power level, after the first hour's
    std::optional<int> firstPlanHour;  // the first hour the planner had a model
    double lowestPast = 1e9;           // °C of concrete in the 12 h after the deadline
};

// How a bench pour is tried: with the forecast (true, or one that says +25 °C), a tariff, and
// the site's outdoor sensor.
struct Variant {
    bool forecast = true;
    bool tariff = false;
    bool sensor = true;
    bool lyingForecast = false;
};

// What decides the setting each hour, given the hour and the maturity so far; none keeps the
// present.
using Decide = std::function<std::optional<HourSetting>(int hour, double maturity)>;

class Bench {
  public:
    Bench(const BenchPour& pour, const Variant& variant) : pour_(pour), sensor_(variant.sensor) {
        const bool forecast = variant.forecast || variant.lyingForecast;
        const bool tariff = variant.tariff;
        QFile air(folder_.filePath("forecast.csv"));
        air.open(QIODevice::WriteOnly);
        air.write("time,ambient_c\n");
        // The forecast misses the air by up to a degree and a half, more the further ahead
        // it looks, as forecasts do; or it lies.
        for (int hour = -1; hour <= 24 * 31; ++hour)
            air.write(QStringLiteral("%1,%2\n")
                          .arg(Placed.addSecs(3600LL * hour).toString(Qt::ISODate))
                          .arg(variant.lyingForecast
                                   ? 25.0
                                   : Sim().AirAt(hour) + 1.5 * std::sin(hour / 7.0),
                               0, 'f', 1)
                          .toUtf8());
        air.close();
        QFile file(folder_.filePath("pour.toml"));
        file.open(QIODevice::WriteOnly);
        file.write(
            QStringLiteral("[pour]\nname = \"bench\"\nplaced = %1\n[strength]\npoints = %2\n"
                           "[plan]\nstrength_mpa = %3\nby = %4\nmode = \"apply\"\n%5%6%7")
                .arg(Placed.toString(Qt::ISODate), QString::fromLatin1(pour.strength))
                .arg(pour.targetMpa)
                .arg(Placed.addSecs(3600LL * pour.deadlineHours).toString(Qt::ISODate))
                .arg((forecast ? QStringLiteral("forecast = \"forecast.csv\"\n") : QString()) +
                     QString::fromLatin1(pour.planLines))
                .arg(tariff ? QString::fromLatin1(TwoRates) : QString())
                .arg(QString::fromLatin1(pour.description))
                .toUtf8());
        file.close();
        auto read = ReadPourFile(file.fileName());
        if (const QString* error = std::get_if<QString>(&read)) {
            std::fprintf(stderr, "plan bench: %s\n", error->toUtf8().constData());
            std::exit(2);
        }
        pour_file_ = std::get<Pour>(read);
        if (forecast)
            forecast_ = std::get<AirForecast>(AirForecast::Read(folder_.filePath("forecast.csv")));
        // The bench's own account of cost, by the same rates as the planner's.
        if (tariff) tariff_ = std::get<Tariff>(Tariff::Of(*pour_file_.plan->tariff));
        target_ =
            StrengthCurve::Fit(pour_file_.strength->points)->MaturityFor(pour.targetMpa).value();
    }

    WinterPour Sim() const { return WinterPour(pour_.placedAt, pour_.physics); }
    const Pour& ThePour() const { return pour_file_; }
    const AirForecast* Forecast() const { return forecast_ ? &*forecast_ : nullptr; }
    const Tariff* ThePrices() const { return tariff_ ? &*tariff_ : nullptr; }
    double TargetMaturity() const { return target_; }
    QString Path(const QString& name) const { return folder_.filePath(name); }

    // Runs the pour for `hours` and `after` more, keeping its record, asking `plan` (with the
    // record) and then `decide` every hour.
    Outcome Run(const QString& name, int hours, const Decide& decide,
                const std::function<void(int, const QString&)>& plan = {}, int after = 0) {
        const QString record = folder_.filePath(name + ".csv");
        QFile::remove(record);
        QString error;
        std::optional<ReadingsLog> log = ReadingsLog::Open(record, &error, NoSync);
        WinterPour pour = Sim();
        SimulatedSettings settings{100, 20, 1, 15, 2, 3};
        Outcome outcome;
        double maturity = 0;
        std::vector<double> lastHour;
        double hourStartKwh = 0;
        for (int minute = 0; minute < (hours + after) * 60; ++minute) {
            const double hour = minute / 60.0;
            const bool cure = minute < hours * 60;
            const QDateTime now = Placed.addSecs(60LL * minute);
            const double air = pour.AirAt(hour);
            const auto bytes = pour.Readings(settings, air);
            const ControllerReadings readings{bytes[0], bytes[1], bytes[2], bytes[3]};
            if (minute % 60 == 0) {
                if (cure)
                    outcome.mostInAnHourKwh =
                        std::max(outcome.mostInAnHourKwh, pour.EnergyKwh() - hourStartKwh);
                hourStartKwh = pour.EnergyKwh();
                log->LogStatus(now, readings,
                               {settings.power, settings.setpoint, settings.heatingAllowed,
                                settings.noHeatLimit, settings.hysteresis, settings.illumination});
                if (plan) plan(minute / 60, record);
                if (const std::optional<HourSetting> setting = decide(minute / 60, maturity)) {
                    const HourSetting was{settings.setpoint, settings.heatingAllowed == 1,
                                          settings.power};
                    if (minute > 0 && !SameSetting(was, *setting)) ++outcome.changes;
                    settings.setpoint = static_cast<std::uint8_t>(setting->setpoint);
                    settings.heatingAllowed = setting->heating ? 1 : 0;
                    settings.power = static_cast<std::uint8_t>(setting->power);
                }
            } else {
                log->LogPoll(now, readings);
            }
            // The site's outdoor sensor, a few tenths off, as the monitor records it.
            if (sensor_ && minute % 10 == 0)
                log->LogEvent(now, AirAction(air + 0.3 * std::sin(minute / 97.0)));
            const double before = pour.Concrete();
            const double energyBefore = pour.EnergyKwh();
            pour.Advance(1, hour, settings);
            if (!cure) {
                if (minute < (hours + 12) * 60)
                    outcome.lowestPast = std::min(outcome.lowestPast, pour.Concrete());
                continue;
            }
            const double price =
                tariff_ ? tariff_->At(now.toMSecsSinceEpoch(), now.offsetFromUtc()) : 1;
            outcome.cost += (pour.EnergyKwh() - energyBefore) * price;
            maturity += std::max(0.0, (before + pour.Concrete()) / 2 + 10) / 60;
            if (!outcome.reachedHours && maturity >= target_) outcome.reachedHours = hour;
            outcome.lowest = std::min(outcome.lowest, pour.Concrete());
            outcome.highest = std::max(outcome.highest, pour.Concrete());
            lastHour.push_back(pour.Concrete());
            if (lastHour.size() > 60) {
                outcome.steepestCooling =
                    std::max(outcome.steepestCooling, lastHour.front() - lastHour.back());
                lastHour.erase(lastHour.begin());
            }
            outcome.energyKwh = pour.EnergyKwh();
        }
        return outcome;
    }

  private:
    BenchPour pour_;
    bool sensor_;
    QTemporaryDir folder_;
    Pour pour_file_;
    std::optional<AirForecast> forecast_;
    std::optional<Tariff> tariff_;
    double target_ = 0;
};

// The cheapest constant set point that reaches the target by the deadline with the minimum kept,
// held until the target, then the protecting one.
std::optional<std::pair<int, Outcome>> BestConstant(Bench& bench, int deadlineHours) {
    std::optional<std::pair<int, Outcome>> best;
    for (int setpoint = 8; setpoint <= 30; setpoint += 2) {
        const Outcome constant = bench.Run("constant", deadlineHours, [&](int, double m) {
            return std::optional(HourSetting{m >= bench.TargetMaturity() ? 8 : setpoint, true});
        });
        if (constant.reachedHours && *constant.reachedHours <= deadlineHours &&
            constant.lowest >= bench.ThePour().limits.minConcrete &&
            (!best || constant.cost < best->second.cost))
            best = {setpoint, constant};
    }
    return best;
}

// The planner asked every hour to the deadline and a day past it, each change counted at
// `changeCostKwh`.
Outcome Planned(Bench& bench, int deadlineHours, const std::optional<QString>& keep,
                double* longestCallMs, double changeCostKwh = ChangeCostKwh) {
    std::map<int, QDateTime> expected;  // by the hour asked
    std::optional<HourSetting> planned;
    std::optional<int> learnt;
    // What the controller holds, and when the plan last changed it: carried out as the monitor
    // does (PlanFollower), a setting that heats less waits an hour after the last change.
    HourSetting controller{20, true};
    std::optional<int> changedAt;
    Outcome outcome = bench.Run(
        "planned", deadlineHours, [&](int, double) { return planned; },
        [&](int hour, const QString& record) {
            planned.reset();
            QElapsedTimer timer;
            timer.start();
            const auto plan = PlanPour(bench.ThePour(), record, Placed.addSecs(3600LL * hour),
                                       bench.Forecast(), bench.ThePrices(), changeCostKwh);
            *longestCallMs = std::max(*longestCallMs, static_cast<double>(timer.elapsed()));
            const PourPlan& made = std::get<PourPlan>(plan);
            if (!learnt && made.model) learnt = hour;
            const std::optional<std::chrono::minutes> since =
                changedAt ? std::optional(std::chrono::minutes(60 * (hour - *changedAt)))
                          : std::nullopt;
            if (made.setting && CarryOutNow(controller, *made.setting, since)) {
                controller = *made.setting;
                changedAt = hour;
                planned = controller;
            }
            if (made.expectedReached) expected[hour] = *made.expectedReached;
        },
        24);
    // Asked 24 h before the target came.
    if (outcome.reachedHours && *outcome.reachedHours >= 24) {
        const auto asked = expected.find(static_cast<int>(*outcome.reachedHours - 24));
        if (asked != expected.end())
            outcome.expectedErrorHours =
                static_cast<double>(Placed.secsTo(asked->second)) / 3600 - *outcome.reachedHours;
    }
    outcome.firstPlanHour = learnt;
    if (keep) {
        QFile::remove(*keep + "/planned.csv");
        QFile::copy(bench.Path("planned.csv"), *keep + "/planned.csv");
        for (const char* name : {"pour.toml", "forecast.csv"}) {
            QFile::remove(*keep + "/" + name);
            QFile::copy(bench.Path(name), *keep + "/" + name);
        }
    }
    return outcome;
}

// The ways each pour is tried, and the pours tried only some ways.
struct Trial {
    const BenchPour* pour;
    Variant variant;
    const char* how;
};

// The winter slab on a supply smaller than its heater (3.68 kW).
const BenchPour SmallSupply{"the winter slab, sooner, on a 2.5 kW supply",
                            {},
                            12,
                            WinterSlab,
                            WinterSlabStrength,
                            20,
                            96,
                            "max_power_kw = 2.5\n"};
std::vector<Trial> Trials() {
    std::vector<Trial> trials;
    for (const BenchPour& pour : Pours) {
        trials.push_back({&pour, {.forecast = true}, "forecast"});
        trials.push_back({&pour, {.forecast = true, .tariff = true}, "forecast, two rates"});
        trials.push_back({&pour, {.forecast = false}, "record and sensor"});
        trials.push_back(
            {&pour, {.forecast = false, .tariff = true}, "record and sensor, two rates"});
    }
    trials.push_back({&SmallSupply, {.forecast = true}, "forecast"});
    trials.push_back({&SmallSupply, {.forecast = false}, "record and sensor"});
    trials.push_back({&Pours[0], {.forecast = false, .sensor = false}, "the record alone"});
    trials.push_back({&Pours[0],
                      {.forecast = false, .lyingForecast = true},
                      "a forecast of +25 °C, and the sensor"});
    return trials;
}

QString Figure(double value, int decimals = 1) {
    return QString::number(value, 'f', decimals);
}

// How much more `a` is than `b`, in %; "-" where there is nothing to compare with.
QString More(double a, double b) {
    return b > 0 ? Figure(100 * (a - b) / b) : QStringLiteral("-");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // --keep DIR: the records of the last run's planned and held pour, its pour file and forecast
    // stay
    // there; --pour N: the Nth trial alone (from 0); --quick: the first trial (or the Nth).
    std::optional<QString> keep;
    bool quick = false;
    std::optional<int> only;
    for (int at = 1; at < argc; ++at) {
        if (QByteArray(argv[at]) == "--keep" && at + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++at]);
        if (QByteArray(argv[at]) == "--quick") quick = true;
        if (QByteArray(argv[at]) == "--pour" && at + 1 < argc) only = std::atoi(argv[++at]);
    }
    std::printf(
        "| Pour | air known from | energy: planner / best constant / holding 20 °C | planner "
        "against best constant, holding | cost against best constant | target (deadline) | "
        "lowest, highest concrete, steepest cooling an hour | most in an hour | lowest in the 12 h "
        "past the deadline | changes a day, to a day past the deadline | without the change's "
        "cost: energy, changes a day, lowest past the deadline | target forecast 24 h ahead, off "
        "by | first plan "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    double longestCallMs = 0;
    const std::vector<Trial> trials = Trials();
    for (std::size_t index = 0; index < trials.size(); ++index) {
        if (only && static_cast<int>(index) != *only) continue;
        if (quick && index != static_cast<std::size_t>(only.value_or(0))) continue;
        const Trial& trial = trials[index];
        const BenchPour& pour = *trial.pour;
        std::fprintf(stderr, "plan bench: %zu. %s, %s\n", index, pour.name, trial.how);
        Bench bench(pour, trial.variant);
        const int hours = pour.deadlineHours;
        const Outcome held = bench.Run("held", hours, [](int, double) {
            return std::optional(HourSetting{20, true});
        });
        const std::optional<std::pair<int, Outcome>> best = BestConstant(bench, hours);
        const Outcome planned = Planned(bench, hours, keep, &longestCallMs);
        double ignored = 0;
        const Outcome free = Planned(bench, hours, std::nullopt, &ignored, 0);
        if (keep) {
            QFile::remove(*keep + "/held.csv");
            QFile::copy(bench.Path("held.csv"), *keep + "/held.csv");
        }
        const auto ratio = [](double a, const std::optional<std::pair<int, Outcome>>& b,
                              double Outcome::*field) {
            return b && b->second.*field > 0
                       ? QStringLiteral("%1 x").arg(a / (b->second.*field), 0, 'f', 2)
                       : QStringLiteral("-");
        };
        const double perDay = 24.0 / (hours + 24);
        const QString row =
            QStringLiteral("| %1 | %2 | %3 / %4 / %5 kWh | %6, %7 x | %8 | %9 (%10 h) | ")
                .arg(QString::fromUtf8(pour.name), QString::fromUtf8(trial.how),
                     Figure(planned.energyKwh),
                     best ? QStringLiteral("%1 (%2 °C)")
                                .arg(Figure(best->second.energyKwh))
                                .arg(best->first)
                          : QStringLiteral("none keeps the limits"),
                     Figure(held.energyKwh), ratio(planned.energyKwh, best, &Outcome::energyKwh),
                     Figure(planned.energyKwh / held.energyKwh, 2),
                     trial.variant.tariff ? ratio(planned.cost, best, &Outcome::cost) : QString(),
                     planned.reachedHours
                         ? QStringLiteral("%1 h").arg(Figure(*planned.reachedHours))
                         : QStringLiteral("never"))
                .arg(hours) +
            QStringLiteral(
                "%1, %2, %3 °C | %4 kWh | %5 °C | %6 | %7 kWh (%8 %), %9, %10 °C | %11 | %12 |")
                .arg(Figure(planned.lowest), Figure(planned.highest),
                     Figure(planned.steepestCooling), Figure(planned.mostInAnHourKwh, 2),
                     Figure(planned.lowestPast), Figure(planned.changes * perDay),
                     Figure(free.energyKwh),
                     // With a tariff the plan minimises cost: the cost is what it is judged by.
                     trial.variant.tariff
                         ? QStringLiteral("cost %1").arg(More(planned.cost, free.cost))
                         : More(planned.energyKwh, free.energyKwh),
                     Figure(free.changes * perDay), Figure(free.lowestPast))
                .arg(planned.expectedErrorHours
                         ? QStringLiteral("%1 h").arg(Figure(*planned.expectedErrorHours))
                         : QStringLiteral("not expected"),
                     planned.firstPlanHour ? QStringLiteral("hour %1").arg(*planned.firstPlanHour)
                                           : QStringLiteral("never"));
        std::printf("%s\n", row.toUtf8().constData());
        std::fflush(stdout);
    }
    std::printf("\n| the longest hourly planner call | %.0f ms |\n", longestCallMs);

    if (!quick && !only) {
        Bench bench(Pours[0], {.forecast = true});
        std::fprintf(stderr, "plan bench: one call on a month of record\n");
        double monthMs = 0;
        bench.Run(
            "month", 30 * 24,
            [](int, double) {
                return std::optional(HourSetting{12, true});
            },
            [&](int hour, const QString& record) {
                if (hour != 30 * 24 - 1) return;
                Pour late = bench.ThePour();
                late.plan->by = Placed.addDays(33);
                QElapsedTimer timer;
                timer.start();
                PlanPour(late, record, Placed.addSecs(3600LL * hour), bench.Forecast());
                monthMs = static_cast<double>(timer.elapsed());
            });
        std::printf(
            "| one planner call on a month of record (43,200 readings) | %.0f ms | < 200 ms |\n",
            monthMs);
    }
    return 0;
}
