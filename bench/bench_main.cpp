// SPDX-License-Identifier: GPL-3.0-or-later
// Measures what the program costs beside the floor, in one run, and prints one table:
// - each action's exchange through the real serial code on a pseudo-terminal against the
//   simulated controller, unpaced (the software's own cost) and paced at 9600 baud (what an
//   operator waits for), beside a raw termios reference moving the same bytes and beside the
//   physical floor;
// - start-up to the window shown, and peak resident memory, beside a minimal Qt Widgets window;
// - the CPU used while the window idles and while an exchange waits on a silent controller.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "controller/curing_record.h"
#include "controller/protocol.h"
#include "controller/readings_log.h"
#include "curing_chart.h"
#include "link/serial_driver.h"
#include "pokus1.h"
#include "raw_exchange.h"
#include "sim/simulator.h"
#include "window_notices.h"

namespace {

using namespace std::chrono_literals;

struct Action {
    std::string name;
    std::function<void()> body;
    std::function<bool(const std::string&)> reference;
    int bytesOnWire;  // both ways
    // The byte times the line stays quiet after a request that 0x26 opens, before the controller
    // can tell a readings request from a clock write.
    int quietByteTimes;
    // The one-millisecond pauses after each acknowledgement before the next frame; the pause
    // after a request passes while the reply is still on its way, and costs nothing.
    int pauses;
};

const std::vector<Action>& Actions() {
    static const std::vector<Action> actions{
        {"status read", [] { RequestStatus(); }, raw::StatusRead, 1 + 1 + 10, 0, 0},
        {"readings poll", [] { RequestReadings(); }, raw::ReadingsPoll, 1 + 1 + 3, 1, 0},
        {"six-frame send",
         [] {
             WriteParameter(1, 1, 70);
             WriteParameter(1, 2, 20);
             WriteParameter(1, 3, 1);
             WriteParameter(1, 4, 5);
             WriteParameter(1, 5, 3);
             WriteParameter(2, 1, 2);
         },
         raw::ParameterSend, 6 * (5 + 1), 0, 6},
        {"six-frame clock set",
         [] {
             for (std::uint8_t index = 1; index <= 6; ++index) WriteClockField(index, index);
         },
         raw::ClockSet, 6 * (3 + 1), 0, 6},
    };
    return actions;
}

double FloorMs(const Action& action) {
    return (action.bytesOnWire + action.quietByteTimes) * 10 * 1000.0 / 9600 + action.pauses;
}

void OursBenchmark(benchmark::State& state, const Action& action, bool paced) {
    SimulatedController controller;
    controller.SetBehaviour({.paced = paced});
    ftdi::InstallDriver(
        std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
    for (auto _ : state) {
        if (ControllerExchange(action.body) != ExchangeOutcome::Completed) {
            state.SkipWithError("the exchange did not complete");
            break;
        }
    }
    ftdi::InstallDriver(nullptr);
}

void ReferenceBenchmark(benchmark::State& state, const Action& action, bool paced) {
    SimulatedController controller;
    controller.SetBehaviour({.paced = paced});
    for (auto _ : state) {
        if (!action.reference(controller.SlavePath())) {
            state.SkipWithError("the reference exchange did not complete");
            break;
        }
    }
}

// Keeps each run's mean time per iteration, in milliseconds, and sends the usual console lines
// to stderr so that stdout carries only the table.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    CollectingReporter() {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) meanMs[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> meanMs;
};

std::string Name(const char* who, const Action& action, bool paced) {
    return std::string(who) + "/" + action.name + (paced ? "/9600" : "/unpaced");
}

struct ChildRun {
    double milliseconds;
    long peakKb;
};

// Starts a program, waits for it to end, and reports how long that took and its peak memory.
ChildRun RunChild(const char* path, std::vector<std::string> arguments = {}) {
    std::vector<char*> argv{const_cast<char*>(path)};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // The report's summary and notes are not the benchmark's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        execv(path, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", path);
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(ended - started).count(), usage.ru_maxrss};
}

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Startup {
    double ms;
    double peakMb;
};

Startup MeasureStartup(const char* path, int runs) {
    std::vector<double> times;
    std::vector<long> peaks;
    for (int i = 0; i < runs; ++i) {
        const ChildRun run = RunChild(path);
        times.push_back(run.milliseconds);
        peaks.push_back(run.peakKb);
    }
    return {Median(times), Median(peaks) / 1024.0};
}

// A curing record of 5-second polls over `days`, as the log writes it: the concrete heated and
// cooling in long waves, the air in slower ones, the current on while the concrete is cool.
QByteArray PollRecord(int days) {
    QByteArray text(ReadingsLog::Header);
    text += '\n';
    const QDateTime start(QDate(2026, 12, 1), QTime(0, 0), QTimeZone(3600));
    const int polls = days * 24 * 720;
    for (int i = 0; i < polls; ++i) {
        const int concrete = static_cast<int>(std::lround(12 + 8 * std::sin(i / 5000.0)));
        const int ambient = static_cast<int>(std::lround(-3 + 4 * std::sin(i / 17280.0)));
        text += RecordTime(start.addSecs(5LL * i)).toUtf8() + ",poll," +
                QByteArray::number(concrete) + ',' + QByteArray::number(ambient) + ',' +
                QByteArray::number(concrete < 15 ? 8 : 0) + ",,,,,,\n";
    }
    return text;
}

struct ChartFigures {
    double loadMs;    // read, drawn into the chart and the chart drawn once
    double growthMs;  // one more point added and the chart drawn again
};

ChartFigures MeasureChart(const QByteArray& week) {
    std::vector<double> loads;
    std::vector<double> growths;
    for (int run = 0; run < 3; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const CuringRecordFile file = ParseCuringRecord(week);
        CuringChartWindow window;
        window.Curve().Add(file.records);
        window.grab();
        loads.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        CuringRecord next = file.records.back();
        for (int point = 0; point < 10; ++point) {
            next.time = next.time.addSecs(5);
            const auto before = std::chrono::steady_clock::now();
            window.Curve().Add(next);
            window.grab();
            growths.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                    .count());
        }
    }
    return {Median(loads), Median(growths)};
}

double MeasureMonthReport() {
    const QTemporaryDir folder;
    const QString record = folder.filePath(QStringLiteral("month.csv"));
    QFile file(record);
    if (!file.open(QIODevice::WriteOnly) || file.write(PollRecord(30)) < 0) {
        std::fputs("cannot write the month's record\n", stderr);
        std::exit(1);
    }
    file.close();
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        times.push_back(RunChild(OVLADANI_EXECUTABLE,
                                 {"--report", record.toStdString(), "--output",
                                  folder.filePath(QStringLiteral("month.pdf")).toStdString()})
                            .milliseconds);
    }
    return Median(times);
}

double ProcessCpuSeconds() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// Percent of one core used while `wait` runs.
double CpuPercentDuring(const std::function<void()>& wait) {
    const double cpuBefore = ProcessCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    wait();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return 100.0 * (ProcessCpuSeconds() - cpuBefore) / wall;
}

double IdleWindowCpu() {
    WindowNotices notices;
    TForm1 form(WindowEnvironment{.notices = notices});
    form.show();
    return CpuPercentDuring([] {
        QEventLoop loop;
        QTimer::singleShot(10s, &loop, &QEventLoop::quit);
        loop.exec();
    });
}

double SilentWaitCpu() {
    SimulatedController controller;
    controller.SetBehaviour({.silent = true});
    ftdi::InstallDriver(
        std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
    ExchangeTimeLimit = 2000ms;
    const double percent = CpuPercentDuring([] { ControllerExchange([] { RequestStatus(); }); });
    ftdi::InstallDriver(nullptr);
    return percent;
}

std::string Ms(double ms) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f ms", ms);
    return text.data();
}

std::string Ratio(double ratio) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2fx", ratio);
    return text.data();
}

std::string Verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    for (const Action& action : Actions()) {
        for (const bool paced : {false, true}) {
            const int iterations = paced ? 40 : 200;
            benchmark::RegisterBenchmark(Name("ours", action, paced).c_str(), OursBenchmark, action,
                                         paced)
                ->Iterations(iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("reference", action, paced).c_str(),
                                         ReferenceBenchmark, action, paced)
                ->Iterations(iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const Startup ours = MeasureStartup(OVLADANI_STARTUP_WINDOW, 21);
    const Startup minimal = MeasureStartup(OVLADANI_STARTUP_MINIMAL, 21);
    std::fputs("measuring the CPU used while idle (10 s) and while waiting (2 s)...\n", stderr);
    const double idle = IdleWindowCpu();
    const double waiting = SilentWaitCpu();
    std::fputs("measuring the chart with a week of polls and the report of a month...\n", stderr);
    const ChartFigures chart = MeasureChart(PollRecord(7));
    const double monthReport = MeasureMonthReport();

    std::puts(
        "| Measure | ovladani | reference | ratio | ours - reference | floor | ratio to floor | "
        "target |");
    std::puts("|---|---|---|---|---|---|---|---|");
    for (const Action& action : Actions()) {
        for (const bool paced : {false, true}) {
            const double mine = reporter.meanMs[Name("ours", action, paced)];
            const double reference = reporter.meanMs[Name("reference", action, paced)];
            const double ratio = mine / reference;
            if (paced) {
                const double floor = FloorMs(action);
                // The reference's own distance from the floor shows what the simulated line adds.
                std::printf(
                    "| %s, 9600 baud | %s | %s | %s | %s | %s | %s (reference %s) | <= 1 ms over "
                    "reference: %s; reference within 2 %% of floor: %s |\n",
                    action.name.c_str(), Ms(mine).c_str(), Ms(reference).c_str(),
                    Ratio(ratio).c_str(), Ms(mine - reference).c_str(), Ms(floor).c_str(),
                    Ratio(mine / floor).c_str(), Ratio(reference / floor).c_str(),
                    Verdict(mine - reference <= 1.0).c_str(),
                    Verdict(reference / floor <= 1.02).c_str());
            } else {
                std::printf("| %s, unpaced | %s | %s | %s | %s | | | <= 3x reference: %s |\n",
                            action.name.c_str(), Ms(mine).c_str(), Ms(reference).c_str(),
                            Ratio(ratio).c_str(), Ms(mine - reference).c_str(),
                            Verdict(ratio <= 3).c_str());
            }
        }
    }
    std::printf(
        "| start-up to window shown (offscreen) | %s | %s (minimal Qt window) | %s | | | | "
        "<= 1.5x: %s |\n",
        Ms(ours.ms).c_str(), Ms(minimal.ms).c_str(), Ratio(ours.ms / minimal.ms).c_str(),
        Verdict(ours.ms / minimal.ms <= 1.5).c_str());
    std::printf(
        "| peak resident memory | %.1f MB | %.1f MB (minimal Qt window) | %s | | | | <= 1.3x: "
        "%s |\n",
        ours.peakMb, minimal.peakMb, Ratio(ours.peakMb / minimal.peakMb).c_str(),
        Verdict(ours.peakMb / minimal.peakMb <= 1.3).c_str());
    std::printf("| CPU while the window idles 10 s | %.2f %% of a core | | | | | | < 1 %%: %s |\n",
                idle, Verdict(idle < 1).c_str());
    std::printf(
        "| CPU while waiting 2 s on a silent controller | %.2f %% of a core | | | | | | < 1 "
        "%%: %s |\n",
        waiting, Verdict(waiting < 1).c_str());
    std::printf(
        "| a week of 5-second polls (120,960 records) read into the chart and drawn | %s | | | | "
        "| | < 1 s: %s |\n",
        Ms(chart.loadMs).c_str(), Verdict(chart.loadMs < 1000).c_str());
    std::printf("| one more point on that chart, drawn again | %s | | | | | | < 100 ms: %s |\n",
                Ms(chart.growthMs).c_str(), Verdict(chart.growthMs < 100).c_str());
    std::printf(
        "| report of a month of 5-second polls (518,400 records), whole program | %s | | | | | | "
        "< 3 s: %s |\n",
        Ms(monthReport).c_str(), Verdict(monthReport < 3000).c_str());
    return 0;
}
