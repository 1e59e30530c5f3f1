// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_publisher.h"

#include <mqtt_protocol.h>

#include <algorithm>

namespace {

// Messages handed to libmosquitto and not yet acknowledged. It keeps them in order, sends no more
// at once than the broker's receive maximum allows, and after a reconnect sends again, in order,
// those the broker did not acknowledge.
constexpr std::size_t Window = 256;
// Longer than any restart; a command that waited longer is refused by its age anyway.
constexpr std::chrono::seconds CommandSessionExpiry{3600};

const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

}  // namespace

BrokerPublisher::BrokerPublisher(BrokerConnection connection)
    : topics_(TopicsOf(connection.topicPrefix, connection.pourName)),
      link_(connection, {.clientId = connection.clientId,
                         .will = OutgoingMessage{topics_.availability, Offline, true}}) {
    connect(&link_, &BrokerLink::StateChanged, this,
            [this](BrokerLink::State state, const QString& cause) {
                StateTaken(state);
                emit StateChanged(state, cause);
            });
    connect(&link_, &BrokerLink::Published, this, &BrokerPublisher::Acknowledged);
    connect(&link_, &BrokerLink::Received, this, &BrokerPublisher::Take);
    connect(&link_, &BrokerLink::Subscribed, this, &BrokerPublisher::SubscriptionAnswered);
}

BrokerPublisher::~BrokerPublisher() {
    link_.Close(OutgoingMessage{topics_.availability, Offline, true});
}

void BrokerPublisher::Start() {
    link_.Subscribe({Connection().discoveryPrefix + QStringLiteral("/status")});
    for (const QString& topic : listened_) link_.Subscribe({.filter = topic, .latestOnly = true});
    // A command left on the broker must never run: none is sent at the subscription, and one
    // published retained keeps its flag so that it can be refused.
    if (commands_) {
        link_.Subscribe({topics_.command, 1,
                         MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED});
        // A command sent while the monitor restarts waits for it on the broker, and is judged
        // by its age when the monitor is back: every command gets its answer.
        link_.KeepSession(CommandSessionExpiry);
    }
    link_.Open();
}

void BrokerPublisher::Replay(const std::vector<RecordMessage>& messages) {
    for (const RecordMessage& message : messages)
        Enqueue({message.kind == RecordMessage::Kind::Reading ? topics_.reading : topics_.event,
                 message.payload, false, message.through});
}

void BrokerPublisher::RecordReplaced() {
    for (Message& message : pending_) message.through.reset();
    for (Sent& sent : inflight_) sent.message.through.reset();
    for (auto& [topic, message] : retained_) message.through.reset();
    if (journal_) journal_->Restart();
}

void BrokerPublisher::TakeReading(const StoredReading& reading, std::optional<qint64> through) {
    if (reading.settings) settings_ = reading.settings;
    Enqueue({topics_.reading, Compact(ReadingPayload(reading)), false, through});
    Enqueue({topics_.state, Compact(StatePayload(reading, settings_)), true, through});
}

void BrokerPublisher::TakeAlarms(const std::vector<AlarmChange>& changes,
                                 const std::map<AlarmId, QDateTime>& raised,
                                 std::optional<qint64> through,
                                 const std::map<AlarmId, AlarmAcknowledgement>& acknowledged) {
    if (changes.empty()) return;
    for (const AlarmChange& change : changes)
        Enqueue({topics_.event, Compact(EventPayload(change)), false, through});
    TakeRaised(raised, acknowledged);
}

void BrokerPublisher::TakeRaised(const std::map<AlarmId, QDateTime>& raised,
                                 const std::map<AlarmId, AlarmAcknowledgement>& acknowledged) {
    Enqueue({topics_.alarm, Compact(RaisedPayload(raised, acknowledged)), true});
}

void BrokerPublisher::Enqueue(Message message) {
    // Only the latest of a retained topic (the state, the alarms) matters: it waits on its own,
    // in place of the one before, and goes out once the readings before it have.
    if (message.retain) {
        const QString topic = message.topic;
        retained_.insert_or_assign(topic, std::move(message));
        Pump();
        return;
    }
    if (pending_.size() >= QueueLimit) {
        pending_.pop_front();
        if (dropped_++ == 0)
            qCWarning(lcBroker) << "the broker has been away for a week of readings: the oldest "
                                   "are dropped";
    }
    pending_.push_back(std::move(message));
    Pump();
}

int BrokerPublisher::PublishNow(const Message& message) {
    return link_.Publish({message.topic, message.payload, message.retain, message.correlation});
}

void BrokerPublisher::Pump() {
    while (connected_ && !resending_ && inflight_.size() < Window) {
        if (!pending_.empty()) {
            const int mid = PublishNow(pending_.front());
            if (mid < 0) return;
            inflight_.push_back({mid, std::move(pending_.front())});
            pending_.pop_front();
        } else if (!retained_.empty()) {
            const auto latest = retained_.begin();
            const int mid = PublishNow(latest->second);
            if (mid < 0) return;
            inflight_.push_back({mid, std::move(latest->second)});
            retained_.erase(latest);
        } else {
            return;
        }
    }
}

void BrokerPublisher::StateTaken(BrokerLink::State state) {
    if (state == BrokerLink::State::Connected) {
        Connected();
    } else if (std::exchange(connected_, false)) {
        // libmosquitto sends again what the broker did not acknowledge as soon as it is back,
        // but it tells this thread of the connection only after it has begun: anything newer
        // waits until those are through, so that it cannot overtake them.
        resending_ = !inflight_.empty();
    }
}

void BrokerPublisher::Connected() {
    connected_ = true;
    // A connection lost before their answers came takes its message ids with it.
    direct_.clear();
    PublishDirect({topics_.availability, Online, true});
    if (pour_) PublishDirect({topics_.pour, *pour_, true});
    PublishDiscovery();
    Pump();
}

void BrokerPublisher::PublishDirect(const Message& message) {
    if (const int mid = PublishNow(message); mid >= 0) direct_.insert_or_assign(mid, message.topic);
}

void BrokerPublisher::Acknowledged(int mid, int reason) {
    // What went out at the connection (the availability, the description, discovery) waits in
    // no queue, but a refusal of it is said all the same.
    if (const auto direct = direct_.find(mid); direct != direct_.end()) {
        Judge(direct->second, reason);
        direct_.erase(direct);
        return;
    }
    const auto sent = std::find_if(inflight_.begin(), inflight_.end(),
                                   [mid](const Sent& entry) { return entry.mid == mid; });
    if (sent == inflight_.end()) return;
    Judge(sent->message.topic, reason);
    sent->acknowledged = true;
    // The journal moves only past messages all of whose elders are acknowledged too.
    while (!inflight_.empty() && inflight_.front().acknowledged) {
        if (journal_ && inflight_.front().message.through)
            journal_->Acknowledge(*inflight_.front().message.through);
        inflight_.pop_front();
    }
    if (inflight_.empty()) resending_ = false;
    Pump();
}

// MQTT 5 says when the broker's access rules refused a message; it is not sent again. A topic
// the access list refuses refuses every reading: said once for the topic and reason.
void BrokerPublisher::Judge(const QString& topic, int reason) {
    const auto refused = refusedTopics_.find(topic);
    if (reason >= 0x80) {
        if (refused == refusedTopics_.end() || refused->second != reason) {
            refusedTopics_.insert_or_assign(topic, reason);
            qCWarning(lcBroker).noquote()
                << "the broker refuses messages to" << topic << ":" << BrokerReason(reason);
        }
    } else if (refused != refusedTopics_.end()) {
        refusedTopics_.erase(refused);
        qCInfo(lcBroker).noquote() << "the broker takes messages to" << topic << "again";
    }
}

void BrokerPublisher::Take(const BrokerMessage& message) {
    if (message.topic == topics_.command) {
        if (commands_)
            commands_(
                {message.payload, message.retained, message.responseTopic, message.correlation});
        return;
    }
    if (listen_ && listened_.contains(message.topic)) {
        listen_(message);
        return;
    }
    // Home Assistant forgets its discovered devices when it restarts.
    if (message.topic == Connection().discoveryPrefix + QStringLiteral("/status") &&
        message.payload == Online)
        PublishDiscovery();
}

void BrokerPublisher::SubscriptionAnswered(const QString& filter, int reason) {
    // A refused command topic leaves the office unheard.
    if (filter != topics_.command) return;
    if (reason >= 0x80) {
        if (std::exchange(subscriptionRefused_, reason) != reason)
            qCWarning(lcBroker).noquote()
                << "the broker refuses the subscription to" << topics_.command << ":"
                << BrokerReason(reason) << "- the office's commands do not arrive";
    } else if (std::exchange(subscriptionRefused_, 0) != 0) {
        qCInfo(lcBroker).noquote()
            << "the broker takes the subscription to" << topics_.command << "again";
    }
}

void BrokerPublisher::TakePlan(const QJsonObject& plan) {
    Enqueue({topics_.plan, Compact(plan), true});
}

void BrokerPublisher::TakeStrength(const QJsonObject& strength) {
    Enqueue({topics_.strength, Compact(strength), true});
}

void BrokerPublisher::Answer(const CommandAnswer& answer) {
    Enqueue({topics_.result, answer.payload});
    if (answer.responseTopic)
        Enqueue({*answer.responseTopic, answer.payload, false, std::nullopt, answer.correlation});
}

void BrokerPublisher::PublishDiscovery() {
    for (const DiscoveryConfig& config : DiscoveryConfigs(
             Connection().discoveryPrefix, topics_, Connection().pourName,
             {.alarms = alarms_, .commands = static_cast<bool>(commands_), .plans = plans_}))
        PublishDirect({config.topic, Compact(config.config), true});
}
