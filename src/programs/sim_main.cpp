// SPDX-License-Identifier: GPL-3.0-or-later
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "sim/air_publisher.h"
#include "sim/site.h"

namespace {

// Runs a simulated controller as a process of its own. The options are settled first, then the
// stop signals are blocked, and then the controller, its site and, if asked for, the air publisher
// are started. The device path is printed once all of that has succeeded, and the main thread then
// sleeps until SIGINT or SIGTERM. Bad usage ends with 2, a failed start with 1, a stop signal with
// 0.
constexpr const char* Usage =
    "Usage: ovladani-sim [--play CAUSE [--forecast FILE]] [--air-topic URL TOPIC]\n"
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
    "  --air-topic URL TOPIC  Publishes the air the pour lives in, signed, as an outdoor\n"
    "                 sensor would: {\"temperature\": -7.4} on TOPIC every 10 s, to the broker at\n"
    "                 URL (mqtt://[user@]host[:port], the password in OVLADANI_MQTT_PASSWORD),\n"
    "                 for the pour file's [plan] air_topic.\n"
    "  -h, --help     Displays this help.\n"
    "  -v, --version  Displays version information.\n";

bool Is(const char* argument, const char* shortName, const char* longName) {
    return std::strcmp(argument, shortName) == 0 || std::strcmp(argument, longName) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    SiteCause cause = SiteCause::None;
    const char* play = nullptr;
    const char* forecast = nullptr;
    const char* airUrl = nullptr;
    const char* airTopic = nullptr;
    // Help and version count only as the sole argument; beside others they reach the loop below
    // and are refused with 2.
    if (argc == 2 && Is(argv[1], "-h", "--help")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && Is(argv[1], "-v", "--version")) {
        std::printf("ovladani-sim %s\n", OVLADANI_VERSION);
        return 0;
    }
    // An option takes its value whatever that looks like: in "--play --forecast f" the cause is
    // "--forecast" and "f" is refused. An option that is repeated or short of its values matches
    // no branch, so it ends in the refusal as well.
    for (int at = 1; at < argc; ++at) {
        if (std::strcmp(argv[at], "--play") == 0 && at + 1 < argc && !play) {
            play = argv[++at];
        } else if (std::strcmp(argv[at], "--forecast") == 0 && at + 1 < argc && play && !forecast) {
            // Accepted only after --play, so play is not null where the messages about the
            // forecast use it.
            forecast = argv[++at];
        } else if (std::strcmp(argv[at], "--air-topic") == 0 && at + 2 < argc && !airUrl) {
            // Two values are consumed here, hence at + 2 < argc above: with argc 3 and at 1 the
            // topic is missing and the option is refused.
            airUrl = argv[++at];
            airTopic = argv[++at];
        } else {
            std::fprintf(stderr,
                         "ovladani-sim: unexpected argument '%s'; --help lists the options\n",
                         argv[at]);
            return 2;
        }
    }
    if (play) {
        const auto named = SiteCauseNamed(play);
        if (!named) {
            std::fprintf(stderr, "ovladani-sim: --play takes one of %s, not '%s'\n",
                         SiteCauseNames.data(), play);
            return 2;
        }
        cause = *named;
    }
    if (forecast && cause != SiteCause::WinterWeek) {
        std::fprintf(stderr,
                     "ovladani-sim: --forecast goes with --play winter-week: '%s' plays no "
                     "weather to forecast\n",
                     play);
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
        // Cleared so that a failed write that sets no errno is not explained by an older error.
        errno = 0;
        if (forecast && !WriteWinterForecast(forecast, std::chrono::system_clock::now())) {
            std::fprintf(stderr, "ovladani-sim: cannot write the forecast %s: %s\n", forecast,
                         errno != 0 ? std::strerror(errno) : "the write failed");
            return 1;
        }
        // Declared after the controller, which its callback holds by reference, so that it is
        // destroyed first.
        std::optional<AirPublisher> air;
        if (airUrl)
            air.emplace(airUrl, airTopic, [&controller] { return controller.Air().value_or(0); });
        std::printf("%s\n", controller.SlavePath().c_str());
        // Into a pipe stdout is fully buffered: without the flush a reader would wait for the path
        // until the program ends.
        std::fflush(stdout);
        int signal = 0;
        // A stop signal that came during the start is still pending, and is taken here at once.
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ovladani-sim: %s\n", error.what());
        return 1;
    }
    return 0;
}
