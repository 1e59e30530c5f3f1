// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/remote_command.h"

#include "curing/curing_record.h"
#include "link/escaped.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace {

// Qt's reader is kind where a command must not be: it takes ".16e2", "16." and "-.0" as numbers,
// and a key given twice with its last value. nlohmann's reader (Debian's nlohmann-json3-dev)
// keeps to RFC 8259 and tells each key as it goes: what breaks either rule, or nothing.
std::optional<QString> StrictJsonFault(const QByteArray& payload) {
    // One set for each open object, so the same key may appear in different objects:
    // {"a":{"x":1},"b":{"x":2}} passes, while {"id":"1","id":"2"} is caught at the second "id".
    std::vector<std::set<std::string>> keys;  // of each object open, the innermost last
    std::optional<std::string> twice;
    const nlohmann::json::parser_callback_t see = [&](int, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start) keys.emplace_back();
        if (event == Event::object_end && !keys.empty()) keys.pop_back();
        // insert() tells by its second value whether the key was new. Only the first repeated key
        // is kept for the message.
        if (event == Event::key && !keys.empty() && !twice &&
            !keys.back().insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        // True keeps the parsed value; the callback only watches and filters nothing.
        return true;
    };
    try {
        const auto parsed = nlohmann::json::parse(payload.begin(), payload.end(), see);
        Q_UNUSED(parsed);
    } catch (const nlohmann::json::parse_error& error) {
        return QStringLiteral("not RFC 8259 JSON at byte %1").arg(error.byte);
    }
    if (twice)
        return QStringLiteral("key \"%1\" given twice")
            .arg(Escaped(QString::fromStdString(*twice), 40));
    return std::nullopt;
}

bool IsCommandId(const QString& id) {
    // Space to tilde is printable ASCII, so "office 7" passes and a letter with an accent does
    // not. The same rule serves for "by".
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
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The bound of a million also keeps the cast below within int: 1000000 passes, 1000001 does
    // not.
    if (!std::isfinite(number) || number != std::floor(number) || std::abs(number) > 1e6)
        return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace

std::variant<RemoteCommand, CommandRefusal> ParseRemoteCommand(const QByteArray& payload,
                                                               const QDateTime& now,
                                                               std::chrono::seconds maxAge) {
    // Checked before the parsing, so that an overlong payload costs no more than this comparison.
    if (payload.size() > LongestCommand)
        return CommandRefusal{std::nullopt,
                              QStringLiteral("longer than %1 bytes").arg(LongestCommand), false};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return CommandRefusal{std::nullopt, QStringLiteral("not a JSON object"), false};
    // Runs after Qt's reader has accepted the payload, and before a single value is used, so a
    // repeated key is refused rather than settled by its last value.
    if (const auto fault = StrictJsonFault(payload))
        return CommandRefusal{std::nullopt, *fault, false};
    const QJsonObject object = document.object();
    const QJsonValue idValue = object.value(QStringLiteral("id"));
    if (!idValue.isString() || !IsCommandId(idValue.toString()))
        return CommandRefusal{
            std::nullopt, QStringLiteral("id: 1 to 64 printable ASCII characters needed"), false};
    const QString id = idValue.toString();
    // From here on the id is known and goes with each refusal, with the last field true; the
    // refusals above have no id and false.
    const auto refuse = [&id](const QString& reason) {
        return CommandRefusal{id, reason, true};
    };

    const std::optional<QDateTime> time = CommandTime(object.value(QStringLiteral("time")));
    if (!time) return refuse(QStringLiteral("time: ISO 8601 with an offset or Z needed"));
    // Positive for a command from the past, negative for one from the future. With maxAge 60 s the
    // limit is 60000 ms: an age of 60000 or -60000 passes, 60001 and -60001 are refused. Comparing
    // milliseconds keeps fractions of a second from being rounded away.
    const qint64 age = time->msecsTo(now);
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(maxAge).count();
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
    std::optional<AlarmAck> ack;
    bool force = false;
    QString by;
    // Goes through every key, so that an unknown one refuses the whole command instead of being
    // passed over. Nothing is carried out here: the values are only collected, and one bad value
    // drops them all.
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const QString key = entry.key();
        if (key == u"id" || key == u"time") continue;
        if (key == u"by") {
            if (!entry.value().isString() || !IsCommandId(entry.value().toString()))
                return refuse(QStringLiteral("by: 1 to 64 printable ASCII characters needed"));
            by = entry.value().toString();
            continue;
        }
        if (key == u"clock") {
            if (!entry.value().isString() || entry.value().toString() != u"set")
                return refuse(QStringLiteral("clock: only \"set\""));
            clock = ClockSet{};
            continue;
        }
        if (key == u"force") {
            if (!entry.value().isBool()) return refuse(QStringLiteral("force: true or false"));
            force = entry.value().toBool();
            continue;
        }
        if (key == u"ack") {
            // A value that is not a string takes the same way as an unknown name: both leave alarm
            // empty.
            const std::optional<AlarmId> alarm =
                entry.value().isString() ? AlarmFromName(entry.value().toString()) : std::nullopt;
            if (!alarm) return refuse(QStringLiteral("ack: the name of an alarm is needed"));
            ack = AlarmAck{*alarm};
            continue;
        }
        if (key == u"plan") {
            if (!entry.value().isString() || entry.value().toString() != u"apply")
                return refuse(QStringLiteral("plan: only \"apply\""));
            plan = PlanResume{};
            continue;
        }
        // A key that is none of the words above has to be the name of a setting's column.
        const auto column =
            std::find_if(SettingColumns.begin(), SettingColumns.end(),
                         [&key](const SettingColumn& c) { return key == QLatin1String(c.name); });
        if (column == SettingColumns.end())
            return refuse(QStringLiteral("unknown key %1").arg(Escaped(key, 40)));
        const SettingRange range = RecordRange(*column);
        // Strings get a message of their own, because "16" in quotes would otherwise be told only
        // the range, which it seems to meet.
        if (entry.value().isString())
            return refuse(QStringLiteral("%1: a number is needed, not the string \"%2\"")
                              .arg(key, Escaped(entry.value().toString(), 20)));
        const std::optional<int> value = WholeNumber(entry.value());
        // The step is counted from the lowest value, not from zero: with lowest 10 and step 5, 25
        // passes as 15 % 5 is 0, and 27 fails as 17 % 5 is 2. The range is tested first, so the
        // remainder is taken of a number that is not negative.
        if (!value || *value < range.lowest || *value > range.highest ||
            (*value - range.lowest) % range.step != 0)
            return refuse(QStringLiteral("%1: %2 to %3%4 needed")
                              .arg(key)
                              .arg(range.lowest)
                              .arg(range.highest)
                              .arg(range.step > 1
                                       ? QStringLiteral(" in steps of %1").arg(range.step)
                                       : QString()));
        // The column names the member to set by a pointer to it, so this one line serves all the
        // settings. Several settings in one command gather in the same change.
        change.*(column->field) = *value;
        anySetting = true;
    }
    // Counts kinds, not keys: two settings make 1 and pass, a setting with "clock" makes 2 and is
    // refused.
    if (static_cast<int>(clock.has_value()) + static_cast<int>(plan.has_value()) +
            static_cast<int>(ack.has_value()) + static_cast<int>(anySetting) >
        1)
        return refuse(QStringLiteral("settings, clock, plan and ack each go alone"));
    // Only a true force is refused here: "force": false beside "clock" is accepted and has no
    // effect.
    if (force && !anySetting) return refuse(QStringLiteral("force goes with settings only"));
    if (clock) return RemoteCommand{id, *time, ClockSet{}, false, by};
    if (plan) return RemoteCommand{id, *time, PlanResume{}, false, by};
    if (ack) return RemoteCommand{id, *time, *ack, false, by};
    // Reached by a command with nothing but an id, a time and perhaps "by" or a false "force".
    if (!anySetting)
        return refuse(QStringLiteral("nothing to do: no setting, no clock, no plan, no ack"));
    return RemoteCommand{id, *time, change, force, by};
}
