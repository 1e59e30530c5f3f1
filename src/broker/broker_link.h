// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "broker/broker_connection.h"

// Connected, reconnecting, refused, and why; never a password.
Q_DECLARE_LOGGING_CATEGORY(lcBroker)

struct mosquitto;

// An MQTT 5 reason code in the protocol's words ("Not authorized").
QString BrokerReason(int reason);

// A message as the broker delivered it.
struct BrokerMessage {
    QString topic;
    QByteArray payload;
    bool retained = false;  // left on the broker, or published with the retain flag
    std::optional<QString> responseTopic;
    QByteArray correlation;  // MQTT 5 correlation data
};

// A message to publish, at QoS 1.
struct OutgoingMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
    QByteArray correlation;
    std::optional<QString> responseTopic;  // MQTT 5: where the answer to it goes
};

// One MQTT 5 connection to the broker through libmosquitto, for every program that talks to it.
// libmosquitto's network runs on a thread of the link's own, which reconnects a lost connection
// and tries again, backing off, one that the broker refused or that could not be made at all;
// what that thread learns reaches the link's thread in order, in batches, as the signals below.
// Nothing here waits for the broker but Close().
class BrokerLink final : public QObject {
    Q_OBJECT

  public:
    enum class State {
        Closed,        // not opened yet, or closed
        Connecting,    // the first attempt is on its way
        Connected,     // the broker took the connection
        Reconnecting,  // a connection was lost; it is made again
        Refused,       // the broker refused the connection (a user it does not know)
        Untrusted,     // the broker's certificate could not be verified
        Unreachable,   // no connection could be made
    };
    Q_ENUM(State)

    struct Options {
        QString clientId;
        // The broker keeps the session (its subscriptions, and what arrives for them while the
        // client is away) this long; without it every connection starts clean.
        std::optional<std::chrono::seconds> sessionExpiry;
        // What the broker publishes when the connection breaks without a goodbye.
        std::optional<OutgoingMessage> will;
        std::chrono::seconds longestBackOff{60};
        // Whether the link says what becomes of the connection on the ovladani.broker
        // category; a command that says its own outcome does not.
        bool logged = true;
    };

    // Made at every connection, before Connected is said. `options`: libmosquitto's
    // subscription options (MQTT_SUB_OPT_*).
    struct Subscription {
        QString filter;
        int qos = 1;
        int options = 0;
        // Its topics hold a state (a sensor's air, a forecast), of which only the latest counts:
        // a message not yet taken is replaced by a newer one on its topic, so that a flood
        // neither fills the memory nor keeps the link's thread taking message after message.
        bool latestOnly = false;
    };

    BrokerLink(BrokerConnection connection, Options options);
    // Closes without a last message.
    ~BrokerLink() override;
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Before Open().
    void Subscribe(Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }
    // Before Open(): the broker keeps the session for `expiry` while the client is away.
    void KeepSession(std::chrono::seconds expiry);
    void Open();
    // Publishes `last` while connected and waits up to `wait` for the broker to acknowledge it,
    // then disconnects cleanly, which keeps the broker from sending the will, and ends the
    // network's thread. Nothing is said after it.
    void Close(const std::optional<OutgoingMessage>& last = {},
               std::chrono::milliseconds wait = std::chrono::seconds(1));

    // The message id, or -1 when libmosquitto did not take it. A connection lost a moment ago
    // keeps the message: libmosquitto sends it after the reconnect.
    int Publish(const OutgoingMessage& message);

    State CurrentState() const { return state_; }
    // Why the link is not connected, in the broker's or the system's words.
    const QString& Cause() const { return cause_; }
    const BrokerConnection& Connection() const { return connection_; }

  signals:
    // Said when the state or its cause changes, never twice alike; the first attempt to connect
    // is not.
    void StateChanged(BrokerLink::State state, const QString& cause);
    void Received(const BrokerMessage& message);
    // The broker's answer to a message Publish() handed over; a reason of 0x80 or more is
    // MQTT 5's refusal.
    void Published(int mid, int reason);
    void Subscribed(const QString& filter, int reason);

  private:
    // What the network's thread reports, in the order it happened.
    struct Attempt {};
    struct Answered {
        int reason;  // the broker's answer to the connection
    };
    struct Lost {
        QString cause;
    };
    struct LogError {
        QString line;
    };
    struct Acknowledged {
        int mid;
        int reason;
    };
    struct SubscriptionAnswered {
        QString filter;
        int reason;
    };
    // On a latestOnly subscription's topic: it takes the place of one that waits.
    struct LatestMessage {
        BrokerMessage message;
    };
    using Event = std::variant<Attempt, Answered, Lost, LogError, Acknowledged,
                               SubscriptionAnswered, BrokerMessage, LatestMessage>;

    void SetCallbacks();
    void Run();
    void Post(Event event);
    // A message whose topic a latestOnly subscription matches.
    bool LatestOnly(const char* topic) const;
    void Drain();
    void Take(const Event& event);
    void Become(State state, const QString& cause);
    const QLoggingCategory& Log() const;
    void Failed(const QString& cause);
    // The last error libmosquitto logged says the broker's certificate could not be verified.
    bool Untrusted() const;

    BrokerConnection connection_;
    Options options_;
    std::vector<Subscription> subscriptions_;
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> client_;

    // This thread's view.
    State state_ = State::Closed;
    QString cause_;
    bool refusedThisAttempt_ = false;  // the disconnection that follows is the refusal's
    QString lastLogError_;

    // The network's thread, and what only it touches.
    std::thread thread_;
    std::map<int, QString> subscribing_;  // message id: filter
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> connectedSinceWait_{false};
    std::mutex waitMutex_;
    std::condition_variable wake_;

    std::mutex eventsMutex_;
    std::vector<Event> events_;

    // Close() waits on the network's thread for the acknowledgement of the last message.
    std::mutex closingMutex_;
    std::condition_variable closingAcknowledged_;
    int closingMid_ = -1;
    bool closingDone_ = false;
};
