// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_forget.h"

#include <mqtt_protocol.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "broker/broker_link.h"
#include "broker/broker_payloads.h"

namespace {

class Forgetting {
  public:
    Forgetting(const BrokerConnection& connection, std::chrono::milliseconds limit)
        : connection_(connection),
          limit_(limit),
          deadline_(limit),
          link_(connection,
                {.clientId = connection.clientId + QStringLiteral("-forget"), .logged = false}) {
        QObject::connect(&link_, &BrokerLink::Subscribed, [this](const QString&, int reason) {
            ++subscribed_;
            if (reason >= 0x80) readable_ = false;
        });
        QObject::connect(&link_, &BrokerLink::Received, [this](const BrokerMessage& message) {
            if (message.retained && !message.payload.isEmpty()) retained_.insert(message.topic);
        });
        QObject::connect(&link_, &BrokerLink::Published,
                         [this](int mid, int reason) { acknowledged_[mid] = reason; });
    }

    std::variant<ForgottenPour, QString> Run() {
        // Without the user's own messages, which the clearing would send back; at QoS 0 the
        // broker sends the retained ones at once, before it answers what comes next.
        const std::vector<QString> filters = PourFilters(connection_);
        for (const QString& filter : filters) link_.Subscribe({filter, 0, MQTT_SUB_OPT_NO_LOCAL});
        link_.Open();
        const auto wanted = static_cast<int>(filters.size());
        if (const auto failed = Until([this, wanted] { return subscribed_ >= wanted; }))
            return *failed;

        // The topics the programs retain first: the broker has sent every retained message
        // of the pour by the time it acknowledges them; then any other it sent.
        std::vector<QString> clearing = RetainedTopics(connection_);
        if (const auto failed = Clear(clearing)) return *failed;
        std::vector<QString> others;
        for (const QString& topic : retained_)
            if (std::find(clearing.begin(), clearing.end(), topic) == clearing.end())
                others.push_back(topic);
        if (const auto failed = Clear(others)) return *failed;
        link_.Close();

        if (!readable_) {
            clearing.insert(clearing.end(), others.begin(), others.end());
            return ForgottenPour{false, std::move(clearing)};
        }
        return ForgottenPour{true, {retained_.begin(), retained_.end()}};
    }

  private:
    // An empty retained message to each topic; nothing when the broker took them all.
    std::optional<QString> Clear(const std::vector<QString>& topics) {
        std::map<int, QString> sent;
        for (const QString& topic : topics) {
            const int mid = link_.Publish({topic, {}, true});
            if (mid < 0) return QStringLiteral("cannot clear %1").arg(topic);
            sent.emplace(mid, topic);
        }
        if (const auto failed = Until([this, &sent] {
                return std::all_of(sent.begin(), sent.end(), [this](const auto& entry) {
                    return acknowledged_.contains(entry.first);
                });
            }))
            return failed;
        for (const auto& [mid, topic] : sent)
            if (const int reason = acknowledged_.at(mid); reason >= 0x80)
                return QStringLiteral("the broker refuses to clear %1: %2")
                    .arg(topic, BrokerReason(reason));
        return std::nullopt;
    }

    // Runs the link until `done`; the line that says why it never was. A command asked for
    // once: a connection that cannot be made is not tried again.
    std::optional<QString> Until(const std::function<bool()>& done) {
        while (!done()) {
            switch (link_.CurrentState()) {
                case BrokerLink::State::Refused:
                    return QStringLiteral("the broker refused the connection: %1")
                        .arg(link_.Cause());
                case BrokerLink::State::Unreachable:
                case BrokerLink::State::Untrusted:
                    return QStringLiteral("cannot connect to %1 port %2 - %3")
                        .arg(connection_.host)
                        .arg(connection_.port)
                        .arg(link_.Cause());
                case BrokerLink::State::Reconnecting:
                    return QStringLiteral("the broker %1 port %2 closed the connection: %3")
                        .arg(connection_.host)
                        .arg(connection_.port)
                        .arg(link_.Cause());
                default:
                    break;
            }
            if (deadline_.hasExpired())
                return QStringLiteral("the broker %1 port %2 did not answer within %3 s")
                    .arg(connection_.host)
                    .arg(connection_.port)
                    .arg(static_cast<double>(limit_.count()) / 1000);
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        return std::nullopt;
    }

    const BrokerConnection& connection_;
    std::chrono::milliseconds limit_;
    QDeadlineTimer deadline_;
    BrokerLink link_;
    int subscribed_ = 0;
    bool readable_ = true;
    std::set<QString> retained_;
    std::map<int, int> acknowledged_;  // message id: reason
};

}  // namespace

std::vector<QString> RetainedTopics(const BrokerConnection& connection) {
    const Topics topics = TopicsOf(connection.topicPrefix, connection.pourName);
    std::vector<QString> retained{topics.state, topics.alarm, topics.availability, topics.plan};
    for (const DiscoveryConfig& config :
         DiscoveryConfigs(connection.discoveryPrefix, topics, connection.pourName,
                          {.alarms = true, .commands = true, .plans = true}))
        retained.push_back(config.topic);
    return retained;
}

std::vector<QString> PourFilters(const BrokerConnection& connection) {
    // A site announces sensors only; the office takes the controls away when the pour's
    // description is cleared.
    const QString node = DiscoveryNode(connection.pourName);
    return {connection.topicPrefix + u'/' + connection.pourName + QStringLiteral("/#"),
            connection.discoveryPrefix + QStringLiteral("/sensor/") + node + QStringLiteral("/#"),
            connection.discoveryPrefix + QStringLiteral("/binary_sensor/") + node +
                QStringLiteral("/#")};
}

std::variant<ForgottenPour, QString> ForgetPour(const BrokerConnection& connection,
                                                std::chrono::milliseconds limit) {
    return Forgetting(connection, limit).Run();
}
