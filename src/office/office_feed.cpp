// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_feed.h"

#include <QDateTime>
#include <chrono>

#include "link/escaped.h"

namespace {

// The broker keeps the office's session, and what arrives for it, this long while it is away.
constexpr std::chrono::seconds SessionExpiry{7 * 24 * 3600};
constexpr std::size_t MostRefusalsSaid = 1000;

}  // namespace

OfficeFeed::OfficeFeed(BrokerConnection connection, QString sessionId)
    : topicPrefix_(connection.topicPrefix),
      link_(connection, {.clientId = std::move(sessionId),
                         .sessionExpiry = SessionExpiry,
                         .longestBackOff = std::chrono::seconds(30)}) {
    link_.Subscribe({topicPrefix_ + QStringLiteral("/+/#")});
    connect(&link_, &BrokerLink::Received, this, &OfficeFeed::Arrived);
}

void OfficeFeed::Arrived(const BrokerMessage& message) {
    if (message.topic.startsWith(topicPrefix_ + u'/') &&
        message.topic.endsWith(QStringLiteral("/set/result/office"))) {
        emit Answered(message);
        return;
    }
    auto read = ReadPourMessage(topicPrefix_, message.topic, message.payload,
                                QDateTime::currentMSecsSinceEpoch());
    if (PourMessage* pour = std::get_if<PourMessage>(&read)) {
        emit Received(*pour);
    } else if (const ClearedTopic* cleared = std::get_if<ClearedTopic>(&read)) {
        emit Cleared(*cleared);
    } else if (const QString* why = std::get_if<QString>(&read)) {
        // The topic is outside input, and may be anything.
        const QString shown = Escaped(message.topic, 120);
        // Said once for each topic and reason; a flood of made-up topics fills no memory.
        if (refused_.size() < MostRefusalsSaid && refused_.emplace(shown, *why).second)
            qCWarning(lcBroker).noquote() << "skipped a message on" << shown << "-" << *why;
    }
}
