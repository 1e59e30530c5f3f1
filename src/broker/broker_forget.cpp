// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_forget.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QDeadlineTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "broker/broker_client.h"
#include "broker/broker_payloads.h"

namespace {

constexpr int KeepAliveSeconds = 30;

// What libmosquitto's callbacks report; they run on this thread, inside mosquitto_loop().
struct Session {
    std::optional<int> connected;  // the broker's answer
    int subscribed = 0;
    bool readable = true;
    std::set<QString> retained;
    std::map<int, int> acknowledged;  // message id: reason
    std::optional<int> lost;          // the network's error, once the connection is lost
};

Session& SessionOf(void* object) {
    return *static_cast<Session*>(object);
}

class Forgetting {
  public:
    Forgetting(const BrokerConnection& connection, std::chrono::milliseconds limit)
        : connection_(connection), limit_(limit), deadline_(limit) {}

    std::variant<ForgottenPour, QString> Run() {
        client_ = NewBrokerClient(connection_, connection_.clientId + QStringLiteral("-forget"),
                                  true, &session_);
        SetCallbacks();
        const int result = mosquitto_connect(client_.get(), connection_.host.toUtf8().constData(),
                                             connection_.port, KeepAliveSeconds);
        if (result != MOSQ_ERR_SUCCESS) return Unreachable(result);
        if (const auto failed = Until([this] { return session_.connected.has_value(); }))
            return *failed;
        if (*session_.connected != MQTT_RC_SUCCESS)
            return QStringLiteral("the broker refused the connection: %1")
                .arg(QString::fromUtf8(mosquitto_reason_string(*session_.connected)));

        // Without the user's own messages, which the clearing would send back; at QoS 0 the
        // broker sends the retained ones at once, before it answers what comes next.
        const std::vector<QString> filters = PourFilters(connection_);
        for (const QString& filter : filters)
            if (const int result =
                    mosquitto_subscribe_v5(client_.get(), nullptr, filter.toUtf8().constData(), 0,
                                           MQTT_SUB_OPT_NO_LOCAL, nullptr);
                result != MOSQ_ERR_SUCCESS)
                return QStringLiteral("cannot look for %1: %2").arg(filter, MosquittoCause(result));
        const int wanted = static_cast<int>(filters.size());
        if (const auto failed = Until([this, wanted] { return session_.subscribed >= wanted; }))
            return *failed;

        // The topics the programs retain first: the broker has sent every retained message
        // of the pour by the time it acknowledges them; then any other it sent.
        std::vector<QString> clearing = RetainedTopics(connection_);
        if (const auto failed = Clear(clearing)) return *failed;
        std::vector<QString> others;
        for (const QString& topic : session_.retained)
            if (std::find(clearing.begin(), clearing.end(), topic) == clearing.end())
                others.push_back(topic);
        if (const auto failed = Clear(others)) return *failed;
        mosquitto_disconnect_v5(client_.get(), MQTT_RC_NORMAL_DISCONNECTION, nullptr);

        if (!session_.readable) {
            clearing.insert(clearing.end(), others.begin(), others.end());
            return ForgottenPour{false, std::move(clearing)};
        }
        return ForgottenPour{true, {session_.retained.begin(), session_.retained.end()}};
    }

  private:
    void SetCallbacks() {
        mosquitto* client = client_.get();
        mosquitto_connect_v5_callback_set(
            client, [](mosquitto*, void* object, int reason, int, const mosquitto_property*) {
                SessionOf(object).connected = reason;
            });
        mosquitto_subscribe_v5_callback_set(
            client, [](mosquitto*, void* object, int, int count, const int* granted,
                       const mosquitto_property*) {
                Session& session = SessionOf(object);
                ++session.subscribed;
                if (std::any_of(granted, granted + count, [](int qos) { return qos >= 0x80; }))
                    session.readable = false;
            });
        mosquitto_message_v5_callback_set(
            client, [](mosquitto*, void* object, const mosquitto_message* message,
                       const mosquitto_property*) {
                if (message->retain && message->payloadlen > 0)
                    SessionOf(object).retained.insert(QString::fromUtf8(message->topic));
            });
        mosquitto_publish_v5_callback_set(
            client, [](mosquitto*, void* object, int mid, int reason, const mosquitto_property*) {
                SessionOf(object).acknowledged[mid] = reason;
            });
        mosquitto_disconnect_v5_callback_set(
            client, [](mosquitto*, void* object, int reason, const mosquitto_property*) {
                SessionOf(object).lost = reason;
            });
    }

    // An empty retained message to each topic; nothing when the broker took them all.
    std::optional<QString> Clear(const std::vector<QString>& topics) {
        std::map<int, QString> sent;
        for (const QString& topic : topics) {
            int mid = 0;
            const int result = mosquitto_publish_v5(client_.get(), &mid, topic.toUtf8().constData(),
                                                    0, nullptr, 1, true, nullptr);
            if (result != MOSQ_ERR_SUCCESS)
                return QStringLiteral("cannot clear %1: %2").arg(topic, MosquittoCause(result));
            sent.emplace(mid, topic);
        }
        if (const auto failed = Until([this, &sent] {
                return std::all_of(sent.begin(), sent.end(), [this](const auto& entry) {
                    return session_.acknowledged.contains(entry.first);
                });
            }))
            return failed;
        for (const auto& [mid, topic] : sent)
            if (const int reason = session_.acknowledged.at(mid); reason >= 0x80)
                return QStringLiteral("the broker refuses to clear %1: %2")
                    .arg(topic, QString::fromUtf8(mosquitto_reason_string(reason)));
        return std::nullopt;
    }

    // Runs libmosquitto until `done`; the line that says why it never was.
    std::optional<QString> Until(const std::function<bool()>& done) {
        while (!done()) {
            if (session_.lost)
                return QStringLiteral("the broker %1 port %2 closed the connection: %3")
                    .arg(connection_.host)
                    .arg(connection_.port)
                    .arg(MosquittoCause(*session_.lost));
            if (deadline_.hasExpired())
                return QStringLiteral("the broker %1 port %2 did not answer within %3 s")
                    .arg(connection_.host)
                    .arg(connection_.port)
                    .arg(static_cast<double>(limit_.count()) / 1000);
            const int result = mosquitto_loop(client_.get(), 100, 1);
            if (result != MOSQ_ERR_SUCCESS && !session_.lost) session_.lost = result;
        }
        return std::nullopt;
    }

    QString Unreachable(int result) const {
        return QStringLiteral("cannot connect to %1 port %2 - %3")
            .arg(connection_.host)
            .arg(connection_.port)
            .arg(MosquittoCause(result));
    }

    const BrokerConnection& connection_;
    std::chrono::milliseconds limit_;
    QDeadlineTimer deadline_;
    Session session_;
    MosquittoClient client_;
};

}  // namespace

std::vector<QString> RetainedTopics(const BrokerConnection& connection) {
    const Topics topics = TopicsOf(connection.topicPrefix, connection.pourName);
    std::vector<QString> retained{topics.state, topics.alarm, topics.availability, topics.plan};
    for (const DiscoveryConfig& config :
         DiscoveryConfigs(connection.discoveryPrefix, topics, connection.pourName,
                          {.alarms = true, .commands = true}))
        retained.push_back(config.topic);
    return retained;
}

std::vector<QString> PourFilters(const BrokerConnection& connection) {
    return {connection.topicPrefix + u'/' + connection.pourName + QStringLiteral("/#"),
            connection.discoveryPrefix + QStringLiteral("/+/") +
                DiscoveryNode(connection.pourName) + QStringLiteral("/#")};
}

std::variant<ForgottenPour, QString> ForgetPour(const BrokerConnection& connection,
                                                std::chrono::milliseconds limit) {
    return Forgetting(connection, limit).Run();
}
