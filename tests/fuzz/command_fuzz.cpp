// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary payloads to the parser of the office's commands: nothing may crash, and what
// it takes keeps every rule, since it goes to the heater.
#include <cstdint>
#include <cstdlib>

#include <QTimeZone>

#include "remote/remote_command.h"

namespace {

// Unlike assert, this still checks in builds with NDEBUG, and libFuzzer reports the abort as a
// crash.
void Require(bool condition) {
    if (!condition) std::abort();
}

// An absent value passes. Steps count from lowest, not from zero: with 0, 30 and 2, 14 passes and
// 15 fails.
bool Within(const std::optional<int>& value, int lowest, int highest, int step) {
    return !value || (*value >= lowest && *value <= highest && (*value - lowest) % step == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // A fixed time keeps the check of the command's age below repeatable for a saved input.
    const QDateTime now(QDate(2026, 12, 15), QTime(22, 14, 10), QTimeZone(3600));
    const auto parsed = ParseRemoteCommand(payload, now);
    if (const auto* refusal = std::get_if<CommandRefusal>(&parsed)) {
        Require(!refusal->reason.isEmpty());
        // A refusal carries an id exactly when it is marked as a command.
        Require(refusal->isCommand == refusal->id.has_value());
        return 0;
    }
    const RemoteCommand& command = std::get<RemoteCommand>(parsed);
    Require(payload.size() <= LongestCommand);
    Require(!command.id.isEmpty() && command.id.size() <= 64);
    // Both directions count: 22:13:40 and 22:14:40 still pass at this offset.
    Require(std::abs(command.time.msecsTo(now)) <= 30'000);
    if (const auto* change = std::get_if<SettingsChange>(&command.action)) {
        // Within accepts absent values, so a change that sets nothing would slip through the
        // ranges below.
        Require(*change != SettingsChange{});
        Require(Within(change->powerPercent, 0, 100, 10) && Within(change->setpoint, 0, 30, 2) &&
                Within(change->heatingAllowed, 0, 1, 1) && Within(change->noHeatBelow, -15, 0, 1) &&
                Within(change->hysteresis, 1, 6, 1) && Within(change->illumination, 1, 4, 1));
    }
    return 0;
}
