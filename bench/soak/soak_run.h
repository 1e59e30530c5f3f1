// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

// A long run of the operator's actions through the whole program (the window's handlers, the
// real serial code on a pseudo-terminal, the simulated controller) with faults mixed in, and what
// it showed. The benchmark runs it long; a test runs it short with the same checks.
struct SoakReport {
    int exchanges = 0;
    int faults = 0;
    double seconds = 0;
    int descriptorsBefore = 0;
    int descriptorsAfter = 0;
    long residentAfterWarmUpKb = 0;  // after the first 1,000 exchanges, or at the end if fewer
    long residentAtEndKb = 0;
    // Every check that failed, with the exchange it failed at; empty when the run held.
    std::vector<std::string> problems;

    double ExchangesPerSecond() const { return seconds > 0 ? exchanges / seconds : 0; }
    long ResidentGrowthKb() const { return residentAtEndKb - residentAfterWarmUpKb; }
};

// The resident memory may grow by less than this after the warm-up.
inline constexpr long SoakGrowthLimitKb = 1024;
inline constexpr int SoakWarmUpExchanges = 1000;

// Runs `exchanges` exchanges, one in 50 of them meeting a fault; `mix` picks the order of the
// actions and their values, the same for the same number. `progress` is told every
// thousand exchanges. Needs a QApplication.
SoakReport RunSoak(int exchanges, unsigned mix,
                   const std::function<void(int done)>& progress = nullptr);
