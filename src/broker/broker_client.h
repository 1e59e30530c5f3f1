// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <memory>

#include "broker/broker_connection.h"

struct mosquitto;

struct MosquittoDeleter {
    void operator()(mosquitto* client) const;
};
using MosquittoClient = std::unique_ptr<mosquitto, MosquittoDeleter>;

// What a libmosquitto result means, in words; for MOSQ_ERR_ERRNO the system's reason, which must
// be asked for on the thread that got the result, before anything else can change errno.
QString MosquittoCause(int result);

// A libmosquitto client for `connection` under `clientId`: MQTT 5, the user and password, and TLS
// that verifies the broker (by the CA file or the system's authorities) and its name.
// `object` is what libmosquitto hands to the callbacks.
MosquittoClient NewBrokerClient(const BrokerConnection& connection, const QString& clientId,
                                bool cleanStart, void* object);
