// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "broker/broker_client.h"
#include "broker/broker_connection.h"
#include "office/office_message.h"

// The office's subscription to every pour under the topic prefix (`<prefix>/+/#`, QoS 1) with a
// persistent session: what the pours publish while the office is away waits for it on the broker,
// within the broker's queue. libmosquitto runs on a thread of its own; each message is checked
// here and handed over as a PourMessage, in the order it came. A message refused is logged once
// for its topic and reason, and the office goes on.
class OfficeFeed final : public QObject {
    Q_OBJECT

  public:
    // `sessionId`: the client id the broker keeps the session under.
    OfficeFeed(BrokerConnection connection, QString sessionId);
    ~OfficeFeed() override;
    OfficeFeed(const OfficeFeed&) = delete;
    OfficeFeed& operator=(const OfficeFeed&) = delete;

    void Start();

  signals:
    void Received(const PourMessage& message);
    // "připojeno", "odpojeno: ..."; for the log.
    void StateChanged(const QString& text);

  private:
    void Run();
    void Arrived(QString topic, QByteArray payload);
    void Drain();

    BrokerConnection connection_;
    QString sessionId_;
    MosquittoClient client_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<QString, QByteArray>> arrived_;
    std::set<std::pair<QString, QString>> refused_;  // topic and reason, each said once
};
