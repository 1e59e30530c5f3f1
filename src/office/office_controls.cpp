// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_controls.h"

#include "broker/broker_payloads.h"

// Builds one message for each control a pour could have. An offered control carries its
// configuration, any other an empty payload that takes it away. A missing or non-boolean field
// reads as false, so an empty description withdraws them all, and the control for applying a plan
// needs both takes_commands and plans.
std::vector<OutgoingMessage> ControlAnnouncements(const BrokerConnection& office,
                                                  const QString& pour,
                                                  const QJsonObject& description) {
    const Topics topics = TopicsOf(office.topicPrefix, pour);
    const bool commands = description.value(QStringLiteral("takes_commands")).toBool();
    const bool plans = description.value(QStringLiteral("plans")).toBool();
    std::vector<OutgoingMessage> announcements;
    // Every control there can be, so that one a pour no longer has goes too.
    for (const DiscoveryConfig& config :
         ControlConfigs(office.discoveryPrefix, topics, pour, true)) {
        const bool offered =
            commands && (plans || !config.topic.contains(QLatin1String("/set_plan_apply/")));
        announcements.push_back(
            {config.topic, offered ? Compact(config.config) : QByteArray(), true});
    }
    return announcements;
}
