// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_message.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <array>
#include <cmath>
#include <utility>

#include "curing/pour_file.h"
#include "curing/record_columns.h"
#include "link/escaped.h"

namespace {

constexpr std::array<std::pair<const char*, PourTopic>, 8> Topics{{
    {"reading", PourTopic::Reading},
    {"state", PourTopic::State},
    {"alarm", PourTopic::Alarm},
    {"event", PourTopic::Event},
    {"availability", PourTopic::Availability},
    {"plan", PourTopic::Plan},
    {"pour", PourTopic::Pour},
    {"strength", PourTopic::Strength},
}};

// No record reaches back before this, and none is written a day ahead of the office's clock.
constexpr qint64 EarliestMsecs = 946'684'800'000;  // 2000-01-01
constexpr qint64 Day = 24 * 3'600'000LL;

// The moment the payload's `key` names, or why it names none.
std::variant<qint64, QString> Moment(const QJsonObject& payload, const char* key, qint64 now) {
    const QJsonValue value = payload.value(QLatin1String(key));
    if (!value.isString()) return QStringLiteral("no %1").arg(QLatin1String(key));
    const QDateTime moment = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!moment.isValid() ||
        (moment.timeSpec() != Qt::OffsetFromUTC && moment.timeSpec() != Qt::UTC))
        return QStringLiteral("%1 \"%2\" is no time with its offset")
            .arg(QLatin1String(key), Escaped(value.toString(), 40));
    const qint64 msecs = moment.toMSecsSinceEpoch();
    if (msecs < EarliestMsecs || msecs > now + Day)
        return QStringLiteral("%1 %2 is absurd")
            .arg(QLatin1String(key), Escaped(value.toString(), 40));
    return msecs;
}

// Characters that turn the direction of the text around them: in a pour's site or an alarm's id
// they could make the page show something else than was sent. Each is shown as U+FFFD.
bool TurnsDirection(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

QString Marked(QString text) {
    for (QChar& c : text)
        if (TurnsDirection(c)) c = QChar(0xFFFD);
    return text;
}

QJsonValue Marked(const QJsonValue& value) {
    if (value.isString()) return Marked(value.toString());
    if (value.isArray()) {
        QJsonArray marked;
        for (const QJsonValue& item : value.toArray()) marked.append(Marked(item));
        return marked;
    }
    if (value.isObject()) {
        QJsonObject marked;
        const QJsonObject object = value.toObject();
        for (auto entry = object.begin(); entry != object.end(); ++entry)
            marked.insert(Marked(entry.key()), Marked(entry.value()));
        return marked;
    }
    return value;
}

bool IsNumber(const QJsonValue& value) {
    return value.isDouble() && std::isfinite(value.toDouble());
}

}  // namespace

namespace {
constexpr qsizetype MostAlarms = 16;
}  // namespace

qsizetype LongestPayload(PourTopic topic) {
    switch (topic) {
        case PourTopic::Event:
        case PourTopic::Availability:
            return 1024;
        case PourTopic::Reading:
        case PourTopic::State:
        case PourTopic::Alarm:
        case PourTopic::Strength:
            return 4 * 1024;
        case PourTopic::Pour:
            return 16 * 1024;
        case PourTopic::Plan:
            break;
    }
    return 256 * 1024;
}

QString TopicName(PourTopic topic) {
    for (const auto& [name, known] : Topics)
        if (known == topic) return QLatin1String(name);
    return {};
}

std::variant<PourMessage, ClearedTopic, NotKept, QString> ReadPourMessage(const QString& prefix,
                                                                          const QString& topic,
                                                                          const QByteArray& payload,
                                                                          qint64 nowMsecs) {
    if (!topic.startsWith(prefix + u'/')) return NotKept{};
    const QStringList levels = topic.mid(prefix.size() + 1).split(u'/');
    if (levels.size() < 2) return NotKept{};
    const QString& pour = levels[0];
    if (levels.size() > 2 || levels[1] == u"set") return NotKept{};
    const auto known = std::find_if(Topics.begin(), Topics.end(), [&](const auto& entry) {
        return levels[1] == QLatin1String(entry.first);
    });
    if (known == Topics.end()) return NotKept{};
    if (!IsPourName(pour)) return QStringLiteral("the pour name is not valid");
    if (payload.isEmpty()) return ClearedTopic{pour, known->second};
    if (payload.size() > LongestPayload(known->second))
        return QStringLiteral("longer than %1 bytes").arg(LongestPayload(known->second));

    PourMessage message{pour, known->second, {}, 0};
    if (message.topic == PourTopic::Availability) {
        if (payload != "online" && payload != "offline")
            return QStringLiteral("neither online nor offline");
        message.payload = {{QStringLiteral("availability"), QString::fromLatin1(payload)}};
        message.msecs = nowMsecs;
        return message;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QStringLiteral("no JSON object");
    message.payload = Marked(QJsonValue(document.object())).toObject();
    const QJsonObject& json = message.payload;

    const char* timeKey = nullptr;
    switch (message.topic) {
        case PourTopic::Reading:
        case PourTopic::State:
            for (const ReadingColumn& column : ReadingColumns)
                if (!IsNumber(json.value(QLatin1String(column.name))))
                    return QStringLiteral("%1 is no number").arg(QLatin1String(column.name));
            timeKey = "time";
            break;
        case PourTopic::Event:
            if (!json.value(QStringLiteral("id")).isString() ||
                !json.value(QStringLiteral("event")).isString())
                return QStringLiteral("no id or event");
            // Anything else would be shown as cleared.
            if (const QString event = json.value(QStringLiteral("event")).toString();
                event != u"raised" && event != u"cleared")
                return QStringLiteral("event \"%1\" is neither raised nor cleared")
                    .arg(Escaped(event, 40));
            timeKey = "time";
            break;
        case PourTopic::Strength:
            timeKey = "time";
            break;
        case PourTopic::Plan:
            timeKey = "now";
            break;
        case PourTopic::Pour:
            if (json.value(QStringLiteral("name")).toString() != pour)
                return QStringLiteral("its name is not the topic's");
            break;
        case PourTopic::Alarm:
            // A monitor raises each of the alarms it knows at most once: a list longer than any
            // could be would only push the other pours down the page.
            if (json.size() > MostAlarms)
                return QStringLiteral("%1 alarms raised at once, more than a pour has")
                    .arg(json.size());
            for (auto alarm = json.begin(); alarm != json.end(); ++alarm) {
                const std::variant<qint64, QString> since =
                    Moment(alarm.value().toObject(), "since", nowMsecs);
                if (const QString* wrong = std::get_if<QString>(&since))
                    return QStringLiteral("alarm %1: %2").arg(Escaped(alarm.key(), 40), *wrong);
            }
            break;
        case PourTopic::Availability:
            break;
    }
    if (timeKey) {
        const std::variant<qint64, QString> moment = Moment(json, timeKey, nowMsecs);
        if (const QString* wrong = std::get_if<QString>(&moment)) return *wrong;
        message.msecs = std::get<qint64>(moment);
    } else {
        message.msecs = nowMsecs;
    }
    return message;
}
