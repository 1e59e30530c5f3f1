// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <set>
#include <utility>

#include "broker/broker_connection.h"
#include "broker/broker_link.h"
#include "office/office_message.h"

// The office's subscription to every pour under the topic prefix (`<prefix>/+/#`, QoS 1) with a
// persistent session: what the pours publish while the office is away waits for it on the broker,
// within the broker's queue. Each message is checked here and handed over as a PourMessage, in
// the order it came. A message refused is logged once for its topic and reason, and the office
// goes on.
class OfficeFeed final : public QObject {
    Q_OBJECT

  public:
    // `sessionId`: the client id the broker keeps the session under.
    OfficeFeed(BrokerConnection connection, QString sessionId);

    void Start() { link_.Open(); }
    // The office's own announcements (the pours' controls in discovery), retained.
    void Publish(const OutgoingMessage& message) { link_.Publish(message); }

  signals:
    void Received(const PourMessage& message);
    // An empty retained message ended one of a pour's topics.
    void Cleared(const ClearedTopic& cleared);
    // A message on a pour's `set/result/office`: a monitor's answer to the office's command.
    void Answered(const BrokerMessage& message);

  private:
    void Arrived(const BrokerMessage& message);

    QString topicPrefix_;
    BrokerLink link_;
    std::set<std::pair<QString, QString>> refused_;  // topic and reason, each said once
};
