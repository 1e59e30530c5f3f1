// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_forget.h"

#include <mqtt_protocol.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "broker/broker_link.h"
#include "broker/broker_payloads.h"

namespace {

class Forgetting {
  public:
    Forgetting(const BrokerConnection& connection, bool force, std::chrono::milliseconds limit)
        : connection_(connection),
          force_(force),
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
            if (message.retained &&
                message.topic ==
                    TopicsOf(connection_.topicPrefix, connection_.pourName).availability)
                online_ = message.payload == "online";
        });
        QObject::connect(&link_, &BrokerLink::Published,
                         [this](int mid, int reason) { acknowledged_[mid] = reason; });
    }

    std::variant<ForgottenPour, QString> Run() {
        // Without the user's own messages, which the clearing would send back; at QoS 0 the
        // broker sends the retained ones at once, before it answers what comes next.
        const std::vector<QString> filters = PourFilters(connection_);
        for (const QString& filter : filters) link_.Subscribe({filter, 0, MQTT_SUB_OPT_NO_LOCAL});
        // The broker sends a filter's retained messages before it answers the next subscription:
        // once this last one is answered, every retained message of the pour is here.
        const QString availability =
            TopicsOf(connection_.topicPrefix, connection_.pourName).availability;
        link_.Subscribe({availability, 0, MQTT_SUB_OPT_NO_LOCAL});
        link_.Open();
        const auto wanted = static_cast<int>(filters.size()) + 1;
        if (const auto failed = Until([this, wanted] { return subscribed_ >= wanted; }))
            return *failed;
        if (online_ && !force_) {
            link_.Close();
            return QStringLiteral(
                       "pour %1 is online on %2: its monitor (or a window) runs; stop it, or "
                       "give --force to forget it all the same")
                .arg(connection_.pourName, connection_.host);
        }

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

        ForgottenPour forgotten{readable_, {}, {}};
        const auto cleared = [this](const QString& topic) {
            return std::none_of(refused_.begin(), refused_.end(),
                                [&topic](const auto& refusal) { return refusal.first == topic; });
        };
        if (!readable_) {
            clearing.insert(clearing.end(), others.begin(), others.end());
            std::copy_if(clearing.begin(), clearing.end(), std::back_inserter(forgotten.cleared),
                         cleared);
        } else {
            std::copy_if(retained_.begin(), retained_.end(), std::back_inserter(forgotten.cleared),
                         cleared);
        }
        forgotten.refused = std::move(refused_);
        return forgotten;
    }

  private:
    // An empty retained message to each topic; a topic the broker refuses to clear is kept with
    // its reason, and the others go on. The line that says why it could not go on at all.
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
                refused_.emplace_back(topic, BrokerReason(reason));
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
    bool force_ = false;
    std::chrono::milliseconds limit_;
    QDeadlineTimer deadline_;
    BrokerLink link_;
    int subscribed_ = 0;
    bool readable_ = true;
    std::set<QString> retained_;
    std::map<int, int> acknowledged_;  // message id: reason
    bool online_ = false;              // the pour's retained availability
    std::vector<std::pair<QString, QString>> refused_;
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

std::variant<ForgottenPour, QString> ForgetPour(const BrokerConnection& connection, bool force,
                                                std::chrono::milliseconds limit) {
    return Forgetting(connection, force, limit).Run();
}
