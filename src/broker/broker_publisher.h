// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "broker/broker_client.h"
#include "broker/broker_connection.h"
#include "broker/broker_journal.h"
#include "broker/broker_payloads.h"
#include "broker/command_message.h"
#include "curing/alarm_watch.h"

// Connected, reconnecting, refused, and why; never a password.
Q_DECLARE_LOGGING_CATEGORY(lcBroker)

// Publishes a pour's readings and alarms to an MQTT broker over MQTT 5 with libmosquitto, whose
// own thread does the network: nothing here ever waits for the broker, so an exchange with the
// controller or the window never does either. What the broker has not acknowledged yet waits
// in order, and goes out in order once it is back.
class BrokerPublisher final : public QObject {
    Q_OBJECT

  public:
    // A week of 5-second readings.
    static constexpr std::size_t QueueLimit = 120'960;

    explicit BrokerPublisher(BrokerConnection connection);
    // Says "offline" itself and disconnects cleanly, which keeps the broker from sending the
    // will.
    ~BrokerPublisher() override;
    BrokerPublisher(const BrokerPublisher&) = delete;
    BrokerPublisher& operator=(const BrokerPublisher&) = delete;

    // With a journal, each acknowledgement moves its point past the record lines published.
    void UseJournal(BrokerJournal journal) { journal_.emplace(std::move(journal)); }
    // Lines of the record the broker never acknowledged, before anything new.
    void Replay(const std::vector<RecordMessage>& messages);

    // A program that judges no alarms (the window without a pour file) publishes no alarm
    // topic and no alarm in discovery. Before Start().
    void WithoutAlarms() { alarms_ = false; }
    // Takes the office's commands: subscribes to the pour's command topic at each connection,
    // without the messages the broker retains there and with the retain flag as published, and
    // offers the command entities in discovery. Before Start().
    void TakeCommands(std::function<void(const CommandMessage&)> take) {
        commands_ = std::move(take);
    }
    // The answer to a command, on the result topic and the command's response topic; never
    // retained.
    void Answer(const CommandAnswer& answer);
    // The heating plan, retained: the latest is what the office sees.
    void TakePlan(const QJsonObject& plan);
    // The pour's description, retained, published at each connection. Before Start().
    void DescribePour(const QJsonObject& description) { pour_ = Compact(description); }
    // The strength the record has reached, retained.
    void TakeStrength(const QJsonObject& strength);
    void Start();
    // The record was deleted, replaced or cut short: what waits keeps its place in the queue,
    // but no longer points into the record, and the journal starts again with the new file.
    void RecordReplaced();
    // `through`: where the record ends after the reading's or the alarms' lines.
    void TakeReading(const StoredReading& reading, std::optional<qint64> through = {});
    void TakeAlarms(const std::vector<AlarmChange>& changes,
                    const std::map<AlarmId, QDateTime>& raised, std::optional<qint64> through = {});
    // The alarms raised now, as a program starts with those its record left raised.
    void TakeRaised(const std::map<AlarmId, QDateTime>& raised);

    // Messages not yet acknowledged by the broker.
    std::size_t Waiting() const { return pending_.size() + retained_.size() + inflight_.size(); }

  signals:
    // "připojeno k broker", "spojení ztraceno, připojuji znovu", "odmítnuto: ...",
    // "certifikát brokera broker nelze ověřit", "nelze se připojit k broker"
    void StateChanged(const QString& text);

  private:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retain = false;
        std::optional<qint64> through;  // the record's lines up to here are in it
        QByteArray correlation;         // MQTT 5 correlation data, for an answer
    };
    struct Sent {
        int mid = 0;
        Message message;
        bool acknowledged = false;
    };

    void Enqueue(Message message);
    void Pump();
    void Connected(int reason);
    // `endsTheLoop`: libmosquitto's thread gives up after it, and this one tries again.
    void Disconnected(const QString& cause, bool endsTheLoop);
    void Failed(const QString& cause);
    void Connect();
    // Connects again after the back-off; `loopEnded`: libmosquitto's thread has given up.
    void TryAgain(bool loopEnded);
    void TakeAcknowledged();
    void Published(int mid, int reason);
    void Received(const QString& topic, const CommandMessage& message);
    void Subscribed(int mid, int reason);
    void PublishDiscovery();
    int PublishNow(const Message& message);

    BrokerConnection connection_;
    Topics topics_;
    MosquittoClient client_;
    std::deque<Message> pending_;          // readings and events, in order
    std::map<QString, Message> retained_;  // the latest of each retained topic
    std::deque<Sent> inflight_;            // in the order they were handed to libmosquitto
    bool connected_ = false;
    bool resending_ = false;  // what a lost connection left unacknowledged is being sent again
    QString lastFailure_;     // said once until the next connection
    bool started_ = false;
    bool looping_ = false;         // libmosquitto's network thread runs
    bool refused_ = false;         // the broker's answer refused the connection being made
    bool everConnecting_ = false;  // libmosquitto has had a socket once, and reconnects itself
    // A first connection refused (no broker there yet) is tried again from here, backing off.
    QTimer retry_;
    std::chrono::seconds retryAfter_{1};
    std::size_t dropped_ = 0;
    std::optional<ControllerSettings> settings_;
    std::optional<BrokerJournal> journal_;
    std::map<QString, int> refusedTopics_;  // and the broker's reason, said once
    bool alarms_ = true;
    std::optional<QByteArray> pour_;
    std::function<void(const CommandMessage&)> commands_;
    int commandSubscription_ = -1;  // its message id
    int subscriptionRefused_ = 0;   // the broker's reason, said once

    // Acknowledgements from the network thread, waiting for this one.
    struct Acknowledgement {
        int mid;
        int reason;
    };
    std::mutex acknowledgedMutex_;
    std::vector<Acknowledgement> acknowledged_;

    // The stop waits on the network thread for the broker's acknowledgement of "offline".
    std::mutex stopMutex_;
    std::condition_variable stopAcknowledged_;
    int offlineMid_ = -1;
    bool offlineAcknowledged_ = false;
};
