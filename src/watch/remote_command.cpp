// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/remote_command.h"

#include "curing/curing_record.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cmath>

namespace {

// A setting a command may name: its key, where it goes, and what it may be.
struct SettingRule {
    const char* key;
    // A pointer to the member, so that one assignment in ParseRemoteCommand serves all the
    // settings.
    std::optional<int> SettingsChange::*field;
    int lowest;
    int highest;
    // Counted from `lowest`, not from zero.
    int step;
};

// The limits are those of SettingRanges in the header, in the same order; a change to one table
// has to be made in the other too.
constexpr std::array<SettingRule, 6> Rules{{
    {"power_pct", &SettingsChange::powerPercent, 0, 100, 10},
    {"setpoint_c", &SettingsChange::setpoint, 0, 30, 2},
    {"heating_allowed", &SettingsChange::heatingAllowed, 0, 1, 1},
    {"no_heat_below_c", &SettingsChange::noHeatBelow, -15, 0, 1},
    {"hysteresis_c", &SettingsChange::hysteresis, 1, 6, 1},
    {"illumination", &SettingsChange::illumination, 1, 4, 1},
}};

// Printable ASCII runs from the space to the tilde, so control characters and accented letters are
// refused. An id of exactly 64 characters passes.
bool IsCommandId(const QString& id) {
    return !id.isEmpty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u' ' && c <= u'~'; });
}

// ISO 8601 with an offset or Z, fractions of a second allowed; nothing left to guess.
std::optional<QDateTime> CommandTime(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return MomentWithOffset(value.toString());
}

// The whole number a value is, or nothing: 16.0 is 16, 16.5 and "16" are not numbers of a step.
std::optional<int> WholeNumber(const QJsonValue& value) {
    // JSON's true is not a number either, so heating_allowed has to be given as 1 or 0.
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The bound of a million keeps the conversion to int within range; the rules' own limits are
    // checked afterwards by the caller.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 1e6)
        return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace

// Checks run from the outside in: size, JSON, id, time, then the keys. Until the id is known a
// refusal carries none and counts as no command; from then on `refuse` attaches the id, so the
// sender can match the answer and the refusal goes into the record.
std::variant<RemoteCommand, CommandRefusal> ParseRemoteCommand(const QByteArray& payload,
                                                               const QDateTime& now,
                                                               std::chrono::seconds maxAge) {
    // Checked before parsing, so an overlong payload costs no more than this comparison. Exactly
    // LongestCommand bytes are still accepted.
    if (payload.size() > LongestCommand)
        return CommandRefusal{std::nullopt,
                              QStringLiteral("longer than %1 bytes").arg(LongestCommand), false};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return CommandRefusal{std::nullopt, QStringLiteral("not a JSON object"), false};
    const QJsonObject object = document.object();
    const QJsonValue idValue = object.value(QStringLiteral("id"));
    if (!idValue.isString() || !IsCommandId(idValue.toString()))
        return CommandRefusal{
            std::nullopt, QStringLiteral("id: 1 to 64 printable ASCII characters needed"), false};
    const QString id = idValue.toString();
    const auto refuse = [&id](const QString& reason) {
        return CommandRefusal{id, reason, true};
    };

    const std::optional<QDateTime> time = CommandTime(object.value(QStringLiteral("time")));
    if (!time) return refuse(QStringLiteral("time: ISO 8601 with an offset or Z needed"));
    // Positive for a command from the past, negative for one from the future. The moments are
    // compared, not their texts: 12:00+02:00 and 10:00Z are the same.
    const qint64 age = time->msecsTo(now);
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(maxAge).count();
    // Compared in milliseconds but reported in whole seconds: with a limit of 60 s, 60000 ms
    // passes, while 60001 ms is refused as "60 s old".
    if (age > limit)
        return refuse(
            QStringLiteral("time: %1 s old, more than %2 s").arg(age / 1000).arg(maxAge.count()));
    if (-age > limit)
        return refuse(QStringLiteral("time: %1 s ahead, more than %2 s")
                          .arg(-age / 1000)
                          .arg(maxAge.count()));

    SettingsChange change;
    bool anySetting = false;
    std::optional<ClockSet> clock;
    std::optional<PlanResume> plan;
    // The first entry that breaks a rule ends the parse. `change` is local and returned only at
    // the end, so settings accepted before it go nowhere. The object is walked in its own key
    // order, which need not be the sender's.
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString key = entry.key();
        if (key == u"id" || key == u"time") continue;
        if (key == u"clock") {
            if (!entry.value().isString() || entry.value().toString() != u"set")
                return refuse(QStringLiteral("clock: only \"set\""));
            clock = ClockSet{};
            continue;
        }
        if (key == u"plan") {
            if (!entry.value().isString() || entry.value().toString() != u"apply")
                return refuse(QStringLiteral("plan: only \"apply\""));
            plan = PlanResume{};
            continue;
        }
        const auto rule = std::find_if(Rules.begin(), Rules.end(), [&key](const SettingRule& r) {
            return key == QLatin1String(r.key);
        });
        if (rule == Rules.end()) return refuse(QStringLiteral("unknown key %1").arg(key));
        const std::optional<int> value = WholeNumber(entry.value());
        // The range is checked first, so the difference from `lowest` is never negative when its
        // remainder is taken. A setpoint of 14 passes; 15 leaves a remainder of 1 and is refused.
        if (!value || *value < rule->lowest || *value > rule->highest ||
            (*value - rule->lowest) % rule->step != 0)
            return refuse(QStringLiteral("%1: %2 to %3%4 needed")
                              .arg(key)
                              .arg(rule->lowest)
                              .arg(rule->highest)
                              .arg(rule->step > 1
                                       ? QStringLiteral(" in steps of %1").arg(rule->step)
                                       : QString()));
        change.*(rule->field) = *value;
        anySetting = true;
    }
    // Any number of settings counts as one action: power_pct with setpoint_c makes 1 and passes,
    // while power_pct with "clock" makes 2 and is refused.
    if (static_cast<int>(clock.has_value()) + static_cast<int>(plan.has_value()) +
            static_cast<int>(anySetting) >
        1)
        return refuse(QStringLiteral("settings, clock and plan each go alone"));
    if (clock) return RemoteCommand{id, *time, ClockSet{}};
    if (plan) return RemoteCommand{id, *time, PlanResume{}};
    // Reached when the object holds nothing beyond its id and time.
    if (!anySetting) return refuse(QStringLiteral("nothing to do: no setting, no clock, no plan"));
    return RemoteCommand{id, *time, change};
}
