// SPDX-License-Identifier: GPL-3.0-or-later
// The soak run: 20,000 exchanges (or as many as the first argument says) through the whole
// program against the simulated controller, unpaced, one in 50 meeting a fault; prints one table
// on stdout and the problems it met on stderr. Ends with status 1 when a check failed.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "soak_run.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (exchanges <= 0) {
        std::fputs("ovladani-soak: the number of exchanges must be positive\n", stderr);
        return 2;
    }
    const SoakReport report = RunSoak(exchanges, 20261215, [exchanges](int done) {
        std::fprintf(stderr, "soak: %d of %d exchanges\n", done, exchanges);
    });
    for (const std::string& problem : report.problems)
        std::fprintf(stderr, "soak: %s\n", problem.c_str());

    const bool descriptorsHeld = report.descriptorsAfter == report.descriptorsBefore;
    const bool memoryHeld = report.ResidentGrowthKb() < SoakGrowthLimitKb;
    const auto verdict = [](bool met) {
        return met ? "met" : "MISSED";
    };
    std::puts("| Soak run | result | target |");
    std::puts("|---|---|---|");
    std::printf("| exchanges | %d, %d of them meeting a fault | |\n", report.exchanges,
                report.faults);
    std::printf("| exchanges per second | %.0f (%.1f s in all) | |\n", report.ExchangesPerSecond(),
                report.seconds);
    std::printf("| open descriptors, before and after | %d and %d | equal: %s |\n",
                report.descriptorsBefore, report.descriptorsAfter, verdict(descriptorsHeld));
    std::printf(
        "| resident memory after the first %d exchanges, and at the end | %.1f MB and %.1f MB "
        "(%+ld kB) | grows < 1 MB: %s |\n",
        SoakWarmUpExchanges, report.residentAfterWarmUpKb / 1024.0, report.residentAtEndKb / 1024.0,
        report.ResidentGrowthKb(), verdict(memoryHeld));
    std::printf(
        "| faults without exactly one message, good exchanges with other values than the "
        "controller's, wrong values sent | %zu | none: %s |\n",
        report.problems.size(), verdict(report.problems.empty()));
    return descriptorsHeld && memoryHeld && report.problems.empty() ? 0 : 1;
}
