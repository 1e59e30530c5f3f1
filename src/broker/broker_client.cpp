// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <cstring>

// Makes a libmosquitto client that is configured but not yet connected, and puts the library's
// result codes into words. NewBrokerClient sets the protocol, the credentials and TLS on the
// handle before returning it, because they have to stand before the caller connects. The returned
// pointer owns the handle, and MosquittoDeleter gives it back through mosquitto_destroy.
QString MosquittoCause(int result) {
    return QString::fromUtf8(result == MOSQ_ERR_ERRNO ? std::strerror(errno)
                                                      : mosquitto_strerror(result));
}

void MosquittoDeleter::operator()(mosquitto* client) const {
    mosquitto_destroy(client);
}

MosquittoClient NewBrokerClient(const BrokerConnection& connection, const QString& clientId,
                                bool cleanStart, void* object) {
    // A function-local static is initialised once, even when several threads call, so the library
    // is set up before the first mosquitto_new.
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
    MosquittoClient client(mosquitto_new(clientId.toUtf8().constData(), cleanStart, object));
    mosquitto_int_option(client.get(), MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    if (connection.user) {
        const QByteArray user = connection.user->toUtf8();
        mosquitto_username_pw_set(client.get(), user.constData(),
                                  connection.password ? connection.password->constData() : nullptr);
    }
    if (connection.tls) {
        const QByteArray ca = connection.caFile.toLocal8Bit();
        const QByteArray cert = connection.certFile.toLocal8Bit();
        const QByteArray key = connection.keyFile.toLocal8Bit();
        // Without a CA file the system's authorities vouch for the broker.
        mosquitto_tls_set(client.get(), ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                          cert.isEmpty() ? nullptr : cert.constData(),
                          key.isEmpty() ? nullptr : key.constData(), nullptr);
        // The 1 makes a broker certificate that cannot be verified end the connection.
        mosquitto_tls_opts_set(client.get(), 1, nullptr, nullptr);
        mosquitto_tls_insecure_set(client.get(), false);
    }
    return client;
}
