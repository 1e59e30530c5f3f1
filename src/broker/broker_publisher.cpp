// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_publisher.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcBroker, "ovladani.broker", QtInfoMsg)

namespace {

constexpr int QualityOfService = 1;
constexpr int KeepAliveSeconds = 30;
// Messages handed to libmosquitto and not yet acknowledged. It keeps them in order, sends no more
// at once than the broker's receive maximum allows, and after a reconnect sends again, in order,
// those the broker did not acknowledge.
constexpr std::size_t Window = 256;

const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

BrokerPublisher* PublisherOf(void* object) {
    return static_cast<BrokerPublisher*>(object);
}

// What makes libmosquitto's network thread give up instead of reconnecting: a refusal by the
// broker, a certificate that cannot be verified, a name that cannot be looked up.
bool EndsTheLoop(int reason, int error) {
    switch (reason) {
        case MOSQ_ERR_NOMEM:
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_NOT_FOUND:
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_NOT_SUPPORTED:
        case MOSQ_ERR_AUTH:
        case MOSQ_ERR_ACL_DENIED:
        case MOSQ_ERR_UNKNOWN:
        case MOSQ_ERR_EAI:
        case MOSQ_ERR_PROXY:
            return true;
        default:
            return reason == MOSQ_ERR_ERRNO && error == EPROTO;
    }
}

QString Reason(int reason) {
    return QString::fromUtf8(mosquitto_reason_string(reason));
}

}  // namespace

BrokerPublisher::BrokerPublisher(BrokerConnection connection)
    : connection_(std::move(connection)),
      topics_(TopicsOf(connection_.topicPrefix, connection_.pourName)) {
    client_ = NewBrokerClient(connection_, connection_.clientId, true, this);
    mosquitto_reconnect_delay_set(client_.get(), 1, 60, true);
    mosquitto_will_set_v5(client_.get(), topics_.availability.toUtf8().constData(),
                          static_cast<int>(Offline.size()), Offline.constData(), QualityOfService,
                          true, nullptr);

    // libmosquitto calls these on its own thread; what they report is handled on this one.
    mosquitto_connect_v5_callback_set(
        client_.get(), [](mosquitto*, void* object, int reason, int, const mosquitto_property*) {
            QMetaObject::invokeMethod(PublisherOf(object),
                                      [object, reason] { PublisherOf(object)->Connected(reason); });
        });
    mosquitto_disconnect_v5_callback_set(
        client_.get(), [](mosquitto*, void* object, int reason, const mosquitto_property*) {
            // The system's reason belongs to this thread.
            const QString cause = MosquittoCause(reason);
            const bool ends = EndsTheLoop(reason, errno);
            QMetaObject::invokeMethod(PublisherOf(object), [object, cause, ends] {
                PublisherOf(object)->Disconnected(cause, ends);
            });
        });
    mosquitto_publish_v5_callback_set(client_.get(), [](mosquitto*, void* object, int mid,
                                                        int reason, const mosquitto_property*) {
        BrokerPublisher* publisher = PublisherOf(object);
        {
            const std::lock_guard lock(publisher->stopMutex_);
            if (mid == publisher->offlineMid_) {
                publisher->offlineAcknowledged_ = true;
                publisher->stopAcknowledged_.notify_all();
                return;
            }
        }
        // A backlog brings acknowledgements by the thousand: they cross to this thread in
        // batches, one wake-up for all that came while it was busy.
        bool first = false;
        {
            const std::lock_guard lock(publisher->acknowledgedMutex_);
            first = publisher->acknowledged_.empty();
            publisher->acknowledged_.push_back({mid, reason});
        }
        if (first)
            QMetaObject::invokeMethod(publisher, [publisher] { publisher->TakeAcknowledged(); });
    });
    // A connection that fails before the broker's answer (no broker there, a certificate that
    // cannot be verified) shows only in libmosquitto's log.
    mosquitto_log_callback_set(
        client_.get(), [](mosquitto*, void* object, int level, const char* text) {
            if (level != MOSQ_LOG_ERR) return;
            const QString line = QString::fromUtf8(text);
            QMetaObject::invokeMethod(PublisherOf(object),
                                      [object, line] { PublisherOf(object)->Failed(line); });
        });
    mosquitto_message_v5_callback_set(
        client_.get(), [](mosquitto*, void* object, const mosquitto_message* message,
                          const mosquitto_property* properties) {
            const QString topic = QString::fromUtf8(message->topic);
            CommandMessage received{
                QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                message->retain};
            char* responseTopic = nullptr;
            if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic,
                                               false)) {
                received.responseTopic = QString::fromUtf8(responseTopic);
                std::free(responseTopic);
            }
            void* correlation = nullptr;
            std::uint16_t length = 0;
            if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                               &length, false)) {
                received.correlation = QByteArray(static_cast<const char*>(correlation), length);
                std::free(correlation);
            }
            QMetaObject::invokeMethod(PublisherOf(object), [object, topic, received] {
                PublisherOf(object)->Received(topic, received);
            });
        });
    mosquitto_subscribe_v5_callback_set(
        client_.get(), [](mosquitto*, void* object, int mid, int count, const int* granted,
                          const mosquitto_property*) {
            const int reason = count > 0 ? granted[0] : 0;
            QMetaObject::invokeMethod(PublisherOf(object), [object, mid, reason] {
                PublisherOf(object)->Subscribed(mid, reason);
            });
        });
}

BrokerPublisher::~BrokerPublisher() {
    if (started_ && connected_) {
        std::unique_lock lock(stopMutex_);
        int mid = 0;
        const QByteArray topic = topics_.availability.toUtf8();
        if (mosquitto_publish_v5(client_.get(), &mid, topic.constData(),
                                 static_cast<int>(Offline.size()), Offline.constData(),
                                 QualityOfService, true, nullptr) == MOSQ_ERR_SUCCESS) {
            offlineMid_ = mid;
            stopAcknowledged_.wait_for(lock, std::chrono::seconds(1),
                                       [this] { return offlineAcknowledged_; });
        }
    }
    if (started_) {
        mosquitto_disconnect_v5(client_.get(), MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        mosquitto_loop_stop(client_.get(), false);
    }
}

void BrokerPublisher::Start() {
    started_ = true;
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { Connect(); });
    qCInfo(lcBroker).noquote() << "connecting to" << connection_.host << "port" << connection_.port
                               << "as" << connection_.clientId;
    Connect();
}

// libmosquitto's thread reconnects a connection that was lost or never made, but ends for good
// when the broker refuses it (a user it does not know) or its certificate cannot be verified:
// those are tried again from here, backing off, on a network thread started afresh.
void BrokerPublisher::Connect() {
    if (!looping_) {
        mosquitto_loop_start(client_.get());
        looping_ = true;
    }
    const QByteArray host = connection_.host.toUtf8();
    const int result = everConnecting_
                           ? mosquitto_reconnect_async(client_.get())
                           : mosquitto_connect_async(client_.get(), host.constData(),
                                                     connection_.port, KeepAliveSeconds);
    if (result == MOSQ_ERR_SUCCESS) {
        everConnecting_ = true;
        return;
    }
    Failed(MosquittoCause(result));
    TryAgain(false);
}

void BrokerPublisher::TryAgain(bool loopEnded) {
    // A thread that has ended is joined, and started again with the next attempt.
    if (loopEnded && looping_) {
        mosquitto_loop_stop(client_.get(), false);
        looping_ = false;
    }
    if (retry_.isActive()) return;
    retry_.start(retryAfter_);
    retryAfter_ = std::min(2 * retryAfter_, std::chrono::seconds(60));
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
                                 std::optional<qint64> through) {
    if (changes.empty()) return;
    for (const AlarmChange& change : changes)
        Enqueue({topics_.event, Compact(EventPayload(change)), false, through});
    TakeRaised(raised);
}

void BrokerPublisher::TakeRaised(const std::map<AlarmId, QDateTime>& raised) {
    Enqueue({topics_.alarm, Compact(RaisedPayload(raised)), true});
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
    int mid = 0;
    const QByteArray topic = message.topic.toUtf8();
    mosquitto_property* properties = nullptr;
    if (!message.correlation.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      message.correlation.constData(),
                                      static_cast<std::uint16_t>(message.correlation.size()));
    const int result = mosquitto_publish_v5(
        client_.get(), &mid, topic.constData(), static_cast<int>(message.payload.size()),
        message.payload.constData(), QualityOfService, message.retain, properties);
    mosquitto_property_free_all(&properties);
    // A connection lost a moment ago: libmosquitto keeps the message and sends it after the
    // reconnect.
    return result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN ? mid : -1;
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

void BrokerPublisher::Connected(int reason) {
    if (reason != MQTT_RC_SUCCESS) {
        // The disconnection that follows is this refusal, not a fault of the network's.
        refused_ = true;
        const QString cause = Reason(reason);
        if (cause != lastFailure_) {
            lastFailure_ = cause;
            qCWarning(lcBroker).noquote() << "the broker refused the connection:" << cause;
            emit StateChanged(tr("odmítnuto: %1").arg(cause));
        }
        return;
    }
    connected_ = true;
    refused_ = false;
    if (!lastFailure_.isEmpty())
        qCInfo(lcBroker).noquote() << "the broker takes the connection again";
    lastFailure_.clear();
    retryAfter_ = std::chrono::seconds(1);
    qCInfo(lcBroker).noquote() << "connected to" << connection_.host;
    emit StateChanged(tr("připojeno k %1").arg(connection_.host));
    PublishNow({topics_.availability, Online, true});
    if (pour_) PublishNow({topics_.pour, *pour_, true});
    PublishDiscovery();
    const QString status = connection_.discoveryPrefix + QStringLiteral("/status");
    mosquitto_subscribe_v5(client_.get(), nullptr, status.toUtf8().constData(), QualityOfService, 0,
                           nullptr);
    // A command left on the broker must never run: none is sent at the subscription, and one
    // published retained keeps its flag so that it can be refused.
    if (commands_) {
        const int result = mosquitto_subscribe_v5(
            client_.get(), &commandSubscription_, topics_.command.toUtf8().constData(),
            QualityOfService, MQTT_SUB_OPT_SEND_RETAIN_NEVER | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
            nullptr);
        if (result != MOSQ_ERR_SUCCESS)
            qCWarning(lcBroker).noquote()
                << "cannot subscribe to" << topics_.command << "-" << MosquittoCause(result);
    }
    Pump();
}

void BrokerPublisher::Failed(const QString& cause) {
    if (connected_ || cause == lastFailure_) return;
    lastFailure_ = cause;
    qCWarning(lcBroker).noquote() << "cannot connect to" << connection_.host << "port"
                                  << connection_.port << "-" << cause;
    emit StateChanged(cause.contains(QLatin1String("certificate verify failed"))
                          ? tr("certifikát brokera %1 nelze ověřit").arg(connection_.host)
                          : tr("nelze se připojit k %1").arg(connection_.host));
}

void BrokerPublisher::Disconnected(const QString& cause, bool endsTheLoop) {
    // An attempt that never became a connection. A refusal was said as such.
    if (!connected_) {
        if (!std::exchange(refused_, false)) Failed(cause);
        if (endsTheLoop) TryAgain(true);
        return;
    }
    connected_ = false;
    // libmosquitto sends again what the broker did not acknowledge as soon as it is back, but
    // it tells this thread of the connection only after it has begun: anything newer waits
    // until those are through, so that it cannot overtake them.
    resending_ = !inflight_.empty();
    qCWarning(lcBroker).noquote() << "connection lost:" << cause << "- reconnecting";
    emit StateChanged(tr("spojení ztraceno, připojuji znovu"));
    if (endsTheLoop) TryAgain(true);
}

void BrokerPublisher::TakeAcknowledged() {
    std::vector<Acknowledgement> batch;
    {
        const std::lock_guard lock(acknowledgedMutex_);
        batch.swap(acknowledged_);
    }
    for (const auto [mid, reason] : batch) Published(mid, reason);
    Pump();
}

void BrokerPublisher::Published(int mid, int reason) {
    const auto sent = std::find_if(inflight_.begin(), inflight_.end(),
                                   [mid](const Sent& entry) { return entry.mid == mid; });
    if (sent == inflight_.end()) return;
    // MQTT 5 says when the broker's access rules refused a message; it is not sent again. A
    // topic the access list refuses refuses every reading: said once for the topic and reason.
    const QString& topic = sent->message.topic;
    const auto refused = refusedTopics_.find(topic);
    if (reason >= 0x80) {
        if (refused == refusedTopics_.end() || refused->second != reason) {
            refusedTopics_.insert_or_assign(topic, reason);
            qCWarning(lcBroker).noquote()
                << "the broker refuses messages to" << topic << ":" << Reason(reason);
        }
    } else if (refused != refusedTopics_.end()) {
        refusedTopics_.erase(refused);
        qCInfo(lcBroker).noquote() << "the broker takes messages to" << topic << "again";
    }
    sent->acknowledged = true;
    // The journal moves only past messages all of whose elders are acknowledged too.
    while (!inflight_.empty() && inflight_.front().acknowledged) {
        if (journal_ && inflight_.front().message.through)
            journal_->Acknowledge(*inflight_.front().message.through);
        inflight_.pop_front();
    }
    if (inflight_.empty()) resending_ = false;
}

void BrokerPublisher::Received(const QString& topic, const CommandMessage& message) {
    if (topic == topics_.command) {
        if (commands_) commands_(message);
        return;
    }
    // Home Assistant forgets its discovered devices when it restarts.
    if (topic == connection_.discoveryPrefix + QStringLiteral("/status") &&
        message.payload == Online)
        PublishDiscovery();
}

void BrokerPublisher::Subscribed(int mid, int reason) {
    // A refused command topic leaves the office unheard.
    if (mid != commandSubscription_) return;
    if (reason >= 0x80) {
        if (std::exchange(subscriptionRefused_, reason) != reason)
            qCWarning(lcBroker).noquote()
                << "the broker refuses the subscription to" << topics_.command << ":"
                << Reason(reason) << "- the office's commands do not arrive";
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
    for (const DiscoveryConfig& config :
         DiscoveryConfigs(connection_.discoveryPrefix, topics_, connection_.pourName,
                          {.alarms = alarms_, .commands = static_cast<bool>(commands_)}))
        PublishNow({config.topic, Compact(config.config), true});
}
