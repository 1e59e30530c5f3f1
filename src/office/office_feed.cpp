// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_feed.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaObject>
#include <chrono>

#include "link/escaped.h"

Q_LOGGING_CATEGORY(lcFeed, "ovladani.broker")

namespace {

constexpr int KeepAliveSeconds = 30;
// The broker keeps the office's session, and what arrives for it, this long while it is away.
constexpr int SessionExpirySeconds = 7 * 24 * 3600;
constexpr auto RetryAfter = std::chrono::seconds(2);
constexpr std::size_t MostRefusalsSaid = 1000;

}  // namespace

OfficeFeed::OfficeFeed(BrokerConnection connection, QString sessionId)
    : connection_(std::move(connection)), sessionId_(std::move(sessionId)) {
    client_ = NewBrokerClient(connection_, sessionId_, false, this);
    mosquitto_reconnect_delay_set(client_.get(), 1, 30, true);
    mosquitto_connect_v5_callback_set(client_.get(), [](mosquitto* client, void* object, int reason,
                                                        int, const mosquitto_property*) {
        auto* self = static_cast<OfficeFeed*>(object);
        if (reason != 0) {
            const QString why = QString::fromUtf8(mosquitto_reason_string(reason));
            QMetaObject::invokeMethod(self, [self, why] {
                qCWarning(lcFeed).noquote() << "the broker refused the connection:" << why;
                emit self->StateChanged(QStringLiteral("odmítnuto: ") + why);
            });
            return;
        }
        const QByteArray filter = (self->connection_.topicPrefix + QStringLiteral("/+/#")).toUtf8();
        mosquitto_subscribe_v5(client, nullptr, filter.constData(), 1, 0, nullptr);
        QMetaObject::invokeMethod(self, [self] {
            qCInfo(lcFeed).noquote() << "connected to" << self->connection_.host;
            emit self->StateChanged(QStringLiteral("připojeno"));
        });
    });
    mosquitto_disconnect_v5_callback_set(
        client_.get(), [](mosquitto*, void* object, int reason, const mosquitto_property*) {
            auto* self = static_cast<OfficeFeed*>(object);
            if (self->stopping_) return;
            const QString why = QString::fromUtf8(mosquitto_strerror(reason));
            QMetaObject::invokeMethod(self, [self, why] {
                qCWarning(lcFeed).noquote() << "the connection to the broker was lost:" << why;
                emit self->StateChanged(QStringLiteral("odpojeno: ") + why);
            });
        });
    mosquitto_message_v5_callback_set(
        client_.get(),
        [](mosquitto*, void* object, const mosquitto_message* message, const mosquitto_property*) {
            static_cast<OfficeFeed*>(object)->Arrived(
                QString::fromUtf8(message->topic),
                QByteArray(static_cast<const char*>(message->payload), message->payloadlen));
        });
}

OfficeFeed::~OfficeFeed() {
    stopping_ = true;
    wake_.notify_all();
    // A connection being made as the stop came would start the loop again: it is told until the
    // thread has ended.
    while (thread_.joinable() && !ended_) {
        mosquitto_disconnect(client_.get());
        wake_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (thread_.joinable()) thread_.join();
}

void OfficeFeed::Start() {
    thread_ = std::thread([this] { Run(); });
}

// libmosquitto's own loop reconnects after a lost connection; a connection that cannot be made
// at all (the broker not up yet) is tried again from here.
void OfficeFeed::Run() {
    const QByteArray host = connection_.host.toUtf8();
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 SessionExpirySeconds);
    QString lastFailure;
    while (!stopping_) {
        int result = mosquitto_connect_bind_v5(client_.get(), host.constData(), connection_.port,
                                               KeepAliveSeconds, nullptr, properties);
        if (result == MOSQ_ERR_SUCCESS && !stopping_) {
            lastFailure.clear();
            result = mosquitto_loop_forever(client_.get(), 1000, 1);
        }
        if (stopping_) break;
        const QString cause = MosquittoCause(result);
        if (cause != lastFailure) {
            lastFailure = cause;
            QMetaObject::invokeMethod(this, [this, cause] {
                qCWarning(lcFeed).noquote()
                    << "cannot reach the broker" << connection_.host << "-" << cause;
                emit StateChanged(QStringLiteral("nelze se připojit: ") + cause);
            });
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, RetryAfter, [this] { return stopping_.load(); });
    }
    mosquitto_property_free_all(&properties);
    ended_ = true;
}

void OfficeFeed::Arrived(QString topic, QByteArray payload) {
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        first = arrived_.empty();
        arrived_.emplace_back(std::move(topic), std::move(payload));
    }
    if (first) QMetaObject::invokeMethod(this, &OfficeFeed::Drain, Qt::QueuedConnection);
}

void OfficeFeed::Drain() {
    std::deque<std::pair<QString, QByteArray>> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(arrived_);
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto& [topic, payload] : taken) {
        auto read = ReadPourMessage(connection_.topicPrefix, topic, payload, now);
        if (PourMessage* message = std::get_if<PourMessage>(&read)) {
            emit Received(*message);
        } else if (const QString* why = std::get_if<QString>(&read)) {
            // The topic is outside input, and may be anything.
            const QString shown = Escaped(topic, 120);
            // Said once for each topic and reason; a flood of made-up topics fills no memory.
            if (refused_.size() < MostRefusalsSaid && refused_.emplace(shown, *why).second)
                qCWarning(lcFeed).noquote() << "skipped a message on" << shown << "-" << *why;
        }
    }
}
