// SPDX-License-Identifier: GPL-3.0-or-later
// Measures what the program costs beside the floor, in one run, and prints one table:
// - each action's exchange through the real serial code on a pseudo-terminal against the
//   simulated controller, unpaced (the software's own cost) and paced at 9600 baud (what an
//   operator waits for), beside a raw termios reference moving the same bytes and beside the
//   physical floor;
// - start-up to the window shown, and peak resident memory, beside a minimal Qt Widgets window;
// - the CPU used while the window idles and while an exchange waits on a silent controller.
// The curing record's reading, chart and report are measured by record_bench.cpp.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTest>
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

#include "child_run.h"
#include "controller/protocol.h"
#include "link/serial_driver.h"
#include "raw_exchange.h"
#include "sim/simulator.h"
#include "window/pokus1.h"
#include "window/window_notices.h"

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
    const double percent = CpuPercentDuring(
        [] { ControllerExchange([] { RequestStatus(); }, {.timeLimit = 2000ms}); });
    ftdi::InstallDriver(nullptr);
    return percent;
}

// The longest time the window's event loop went without running, while "Načíst data" waits the
// full time limit on a silent controller.
double LongestStallMs() {
    SimulatedController controller;
    controller.SetBehaviour({.silent = true});
    ftdi::InstallDriver(
        std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
    WindowNotices notices;
    InstallNotices(notices);
    double longest = 0;
    {
        TForm1 form(WindowEnvironment{.notices = notices});
        notices.SetOwner(&form);
        form.show();
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        auto last = std::chrono::steady_clock::now();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        heartbeat.start(1);
        QTest::qWait(100);
        longest = 0;
        last = std::chrono::steady_clock::now();
        form.Button5Click();
        while (form.ExchangeRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QTest::qWait(100);
    }
    UninstallNotices();
    ftdi::InstallDriver(nullptr);
    return longest;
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
    std::fputs("measuring the window's event loop while a status read waits 2 s...\n", stderr);
    const double stall = LongestStallMs();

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
        "| longest pause of the window's event loop while a status read waits 2 s on a silent "
        "controller | %s | | | | | | < 50 ms: %s |\n",
        Ms(stall).c_str(), Verdict(stall < 50).c_str());
    return 0;
}
