// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary text to the curing record's reader and summary: nothing may crash or read
// outside a buffer, every line is either a record, skipped or passed over, and the summary keeps
// its own rules.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "curing/curing_record.h"
#include "curing/curing_summary.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const CuringRecordFile file = ParseCuringRecord(text);
    const auto lines = static_cast<std::size_t>(text.count('\n') + 1);
    Require(file.records.size() +
                static_cast<std::size_t>(file.reading.skipped + file.reading.alarms +
                                         file.reading.events) <=
            lines);
    Require(file.reading.records == static_cast<qint64>(file.records.size()));
    Require(file.skipped.size() <= RecordReading::NamedSkips);
    for (const SkippedLine& line : file.skipped)
        Require(line.number >= 1 && static_cast<std::size_t>(line.number) <= lines);
    Require(file.records.empty() == !file.reading.look.isEmpty() || file.reading.skipped == 0);

    const CuringSummary summary = Summarize(file);
    Require(summary.records == static_cast<qint64>(file.records.size()));
    Require(summary.skippedLines == file.reading.skipped);
    if (!file.records.empty()) {
        Require(summary.concreteMin <= summary.concreteMax);
        Require(summary.ambientMin <= summary.ambientMax);
        Require(summary.gaps <= summary.records - 1);
        Require(summary.below5Hours >= 0);
        // The period runs from the earliest time to the latest, whatever the order of the lines;
        // of equal times, the first line's.
        const auto sooner = [](const CuringRecord& a, const CuringRecord& b) {
            return a.msecs < b.msecs;
        };
        const auto earliest = std::min_element(file.records.begin(), file.records.end(), sooner);
        const auto latest = std::max_element(file.records.begin(), file.records.end(), sooner);
        Require(summary.first == earliest->timeText.ToString());
        Require(summary.last == latest->timeText.ToString());
        // A clock set back makes the counted time longer than the period, never an interval
        // longer than the longest counted.
        Require(summary.hours >= 0 &&
                summary.hours * 3.6e6 <=
                    static_cast<double>(summary.records - 1 - summary.gaps) * LongestIntervalMs +
                        1);
        Require(summary.clockBack <= summary.gaps);
    }
    Require(summary.equivalentAgeHours >= 0 && summary.hoursBelowMin >= 0 &&
            summary.maxCoolingPerHour >= 0 && summary.hoursCoolingFast >= 0);
    Require(SummaryLines(summary).size() == 21);

    // With a calibration: six keys more, and a strength that is never below 0.
    SummarySettings calibrated;
    calibrated.strength =
        StrengthSettings{.points = {{250, 5.1}, {500, 9.8}, {2000, 20.4}}, .targetMpa = 5};
    const CuringSummary strength = Summarize(file, calibrated);
    Require(strength.strength.has_value());
    Require(!strength.strength->now.mpa || *strength.strength->now.mpa >= 0);
    Require(strength.strength->trace.size() <= 2049);
    Require(SummaryLines(strength).size() == 27);
    return 0;
}
