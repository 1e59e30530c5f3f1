// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "broker/broker_connection.h"
#include "broker/broker_journal.h"
#include "broker/broker_link.h"
#include "broker/broker_payloads.h"
#include "broker/command_message.h"
#include "curing/alarm_watch.h"

// Publishes a pour's readings and alarms to an MQTT broker: nothing here ever waits for the
// broker, so an exchange with the controller or the window never does either. What the broker
// has not acknowledged yet waits in order, and goes out in order once it is back.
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
    // A program that plans publishes its plan, and offers the plan in discovery, with the
    // button that resumes it when it takes commands. Before Start().
    void WithPlan() { plans_ = true; }
    // Takes the office's commands: subscribes to the pour's command topic at each connection,
    // without the messages the broker retains there and with the retain flag as published, and
    // offers the command entities in discovery. Before Start().
    void TakeCommands(std::function<void(const CommandMessage&)> take) {
        commands_ = std::move(take);
    }
    // Takes the messages on `topics` (another program's, such as a sensor's), the retained ones
    // too: subscribes at each connection. Each topic holds a state, so only its latest message
    // is taken: one that waits for the loop is replaced by a newer one. Before Start().
    void Listen(const QStringList& topics, std::function<void(const BrokerMessage&)> take) {
        listened_ = topics;
        listen_ = std::move(take);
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
                    const std::map<AlarmId, QDateTime>& raised, std::optional<qint64> through = {},
                    const std::map<AlarmId, AlarmAcknowledgement>& acknowledged = {});
    // The alarms raised now, as a program starts with those its record left raised.
    void TakeRaised(const std::map<AlarmId, QDateTime>& raised,
                    const std::map<AlarmId, AlarmAcknowledgement>& acknowledged = {});

    // Messages not yet acknowledged by the broker.
    std::size_t Waiting() const { return pending_.size() + retained_.size() + inflight_.size(); }

    const BrokerConnection& Connection() const { return link_.Connection(); }

  signals:
    void StateChanged(BrokerLink::State state, const QString& cause);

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
    void Connected();
    void StateTaken(BrokerLink::State state);
    void Acknowledged(int mid, int reason);
    void Judge(const QString& topic, int reason);
    void Take(const BrokerMessage& message);
    void SubscriptionAnswered(const QString& filter, int reason);
    void PublishDiscovery();
    int PublishNow(const Message& message);
    // Sent at once, outside the queue, its refusal followed.
    void PublishDirect(const Message& message);

    Topics topics_;
    BrokerLink link_;
    std::deque<Message> pending_;          // readings and events, in order
    std::map<QString, Message> retained_;  // the latest of each retained topic
    std::deque<Sent> inflight_;            // in the order they were handed to libmosquitto
    bool connected_ = false;
    bool resending_ = false;  // what a lost connection left unacknowledged is being sent again
    std::size_t dropped_ = 0;
    std::optional<ControllerSettings> settings_;
    std::optional<BrokerJournal> journal_;
    std::map<QString, int> refusedTopics_;  // and the broker's reason, said once
    std::map<int, QString> direct_;         // message id: topic, sent outside the queue
    bool alarms_ = true;
    bool plans_ = false;
    std::optional<QByteArray> pour_;
    std::function<void(const CommandMessage&)> commands_;
    QStringList listened_;
    std::function<void(const BrokerMessage&)> listen_;
    int subscriptionRefused_ = 0;  // the broker's reason, said once
};
