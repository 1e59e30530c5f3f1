// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <variant>

// What a monitor or a window publishes about a pour, as the office keeps it: the topic's kind,
// the pour's name from the topic, the payload and the moment it speaks of.
enum class PourTopic { Reading, State, Alarm, Event, Availability, Plan, Pour, Strength };

struct PourMessage {
    QString pour;
    PourTopic topic;
    QJsonObject payload;  // availability: {"availability": "online" or "offline"}
    qint64 msecs = 0;     // the payload's own time where it has one
};

// A topic the programs use that holds nothing for the office (the commands and their answers).
struct NotKept {};

// An empty retained message on one of a pour's topics: the topic's end (a finished pour's topics
// cleared by --forget).
struct ClearedTopic {
    QString pour;
    PourTopic topic;
};

// The longest payload of each kind a program publishes, with room to spare (a plan: a month of
// hours): one site's messages cannot bloat the store, or a page, beyond what its kind needs.
qsizetype LongestPayload(PourTopic topic);

// `topic` and `payload` as received under `prefix`, checked: the message, nothing to keep, or
// why it is refused ("the pour name is not valid", "no JSON object", "time 1970-01-01... is
// absurd"). `nowMsecs` bounds the times taken.
std::variant<PourMessage, ClearedTopic, NotKept, QString> ReadPourMessage(const QString& prefix,
                                                                          const QString& topic,
                                                                          const QByteArray& payload,
                                                                          qint64 nowMsecs);

QString TopicName(PourTopic topic);
