// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <string>
#include <vector>

struct ChildRun {
    double milliseconds;
    long peakKb;  // the child's peak resident memory
};

// Starts a program with its output thrown away, waits for it to end, and reports how long that
// took and its peak memory. Ends the benchmark when the program fails.
ChildRun RunChild(const char* path, std::vector<std::string> arguments = {});

template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
