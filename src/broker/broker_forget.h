// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "broker/broker_connection.h"

// What the broker keeps of a finished pour, and a way to make it forget: a pour's retained
// messages (its state, alarms, availability, and its entries in Home Assistant's discovery)
// outlive it, and show a pour long struck as "offline" in every office tool.

struct ForgottenPour {
    // False when the broker let the user read none of the pour's topics: which held a message
    // is not known.
    bool readable = true;
    // Readable: the topics that held a retained message, in order. Else every topic cleared.
    std::vector<QString> cleared;
    // Those the broker would not let the user clear, each with its reason; the others were
    // cleared all the same.
    std::vector<std::pair<QString, QString>> refused;
};

// The topics the programs retain for the pour, and the filters that find any other retained
// message of it.
std::vector<QString> RetainedTopics(const BrokerConnection& connection);
std::vector<QString> PourFilters(const BrokerConnection& connection);

// Connects under a client id of its own, finds the pour's retained messages and publishes an
// empty retained message to each, which deletes it; or the one line that says why it could not.
// A pour whose availability says "online" has a program running: it is not forgotten unless
// `force`.
std::variant<ForgottenPour, QString> ForgetPour(
    const BrokerConnection& connection, bool force = false,
    std::chrono::milliseconds limit = std::chrono::seconds(10));
