// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <map>
#include <vector>

#include "broker/broker_payloads.h"

// The pour "strop"'s topics under "ovladani", and a discovery's configurations by their topic.
inline const Topics PourTopics = TopicsOf("ovladani", "strop");

inline std::map<QString, QJsonObject> ByTopic(const std::vector<DiscoveryConfig>& configs) {
    std::map<QString, QJsonObject> found;
    for (const DiscoveryConfig& config : configs) found[config.topic] = config.config;
    return found;
}
