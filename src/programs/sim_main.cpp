// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "sim/site.h"

namespace {

constexpr const char* Usage =
    "Usage: ovladani-sim [--play CAUSE [--forecast FILE]]\n"
    "Starts a simulated concrete-heating controller on a pseudo-terminal, prints the path of its\n"
    "serial device for ovladani --port, and runs until interrupted (Ctrl-C) or terminated.\n"
    "\n"
    "Options:\n"
    "  --play CAUSE   Plays what raises an alarm: cold-night (the concrete falls below 5 °C),\n"
    "                 idle-heater (the heater draws no current), silence (no answer after 20 s);\n"
    "                 or winter-week: a slab placed now, a week of winter air with a cold front,\n"
    "                 on the wall's clock, for the heating plan.\n"
    "  --forecast FILE  With winter-week: writes its air as a forecast for the pour file's "
    "[plan].\n"
    "  -h, --help     Displays this help.\n"
    "  -v, --version  Displays version information.\n";

bool Is(const char* argument, const char* shortName, const char* longName) {
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    SiteCause cause = SiteCause::None;
    const char* forecast = nullptr;
    if (argc == 5 && std::strcmp(argv[1], "--play") == 0 &&
        std::strcmp(argv[3], "--forecast") == 0) {
        if (std::strcmp(argv[2], "winter-week") != 0) {
            std::fprintf(stderr,
                         "ovladani-sim: --forecast goes with --play winter-week: '%s' plays no "
                         "weather to forecast\n",
                         argv[2]);
            return 2;
        }
        forecast = argv[4];
        argc = 3;
    }
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0) {
        const auto named = SiteCauseNamed(argv[2]);
        if (!named) {
            std::fprintf(stderr, "ovladani-sim: --play takes one of %s, not '%s'\n",
                         SiteCauseNames.data(), argv[2]);
            return 2;
        }
        cause = *named;
    } else if (argc > 1) {
        if (argc == 2 && Is(argv[1], "-h", "--help")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (argc == 2 && Is(argv[1], "-v", "--version")) {
            std::printf("ovladani-sim %s\n", OVLADANI_VERSION);
            return 0;
        }
        std::fprintf(stderr, "ovladani-sim: unexpected argument '%s'; --help lists the options\n",
                     argv[argc == 2 ? 1 : 2]);
        return 2;
    }

    // The stop signals are taken here, on this thread, so that the controller's own thread is
    // never interrupted and the controller closes its terminal before the program ends.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        SimulatedController controller;
        StartSite(controller, cause);
        errno = 0;
        if (forecast && !WriteWinterForecast(forecast, std::chrono::system_clock::now())) {
            std::fprintf(stderr, "ovladani-sim: cannot write the forecast %s: %s\n", forecast,
                         errno != 0 ? std::strerror(errno) : "the write failed");
            return 1;
        }
        std::printf("%s\n", controller.SlavePath().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovladani-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
