// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/air_publisher.h"

#include <mosquitto.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

// Publishes a temperature to an MQTT broker at a fixed interval. The constructor takes the address
// apart, connects, then starts the library's network thread and a second one for Run, which asks
// `air_` for each value. The destructor ends Run before it takes the client down.
AirPublisher::AirPublisher(const std::string& url, std::string topic, std::function<double()> air,
                           std::chrono::milliseconds every)
    : topic_(std::move(topic)), air_(std::move(air)), every_(every) {
    constexpr std::string_view Scheme = "mqtt://";
    if (!url.starts_with(Scheme))
        throw std::runtime_error("the broker's address is mqtt://host[:port]");
    std::string host = url.substr(Scheme.size());
    std::string user;
    // The user is cut off first, so the colon search below sees only host and port.
    if (const std::size_t at = host.find('@'); at != std::string::npos) {
        user = host.substr(0, at);
        host.erase(0, at + 1);
    }
    int port = 1883;
    // "broker:1884" gives host "broker" and port 1884; without a colon 1883 stays.
    if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
        try {
            port = std::stoi(host.substr(colon + 1));
        } catch (const std::exception&) {
            throw std::runtime_error("the broker's port is no number");
        }
        host.resize(colon);
    }
    mosquitto_lib_init();
    client_ = mosquitto_new(nullptr, true, nullptr);
    if (!client_) throw std::runtime_error("cannot make an MQTT client");
    // The password comes as the monitor's does, never on the command line.
    const char* password = std::getenv("OVLADANI_MQTT_PASSWORD");
    if (!user.empty()) mosquitto_username_pw_set(client_, user.c_str(), password);
    if (const int error = mosquitto_connect(client_, host.c_str(), port, 30);
        error != MOSQ_ERR_SUCCESS) {
        // A constructor that throws gets no destructor call, so the client must be freed here.
        mosquitto_destroy(client_);
        throw std::runtime_error("cannot reach the broker " + url + ": " +
                                 mosquitto_strerror(error));
    }
    mosquitto_loop_start(client_);
    thread_ = std::thread([this] { Run(); });
}

AirPublisher::~AirPublisher() {
    {
        // Setting the flag under the lock keeps Run from missing the wake between its check and
        // its wait.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    mosquitto_disconnect(client_);
    // Without force this waits for the network thread to end, which needs the disconnect before
    // it.
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

void AirPublisher::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        char payload[48];
        const int length =
            std::snprintf(payload, sizeof payload, "{\"temperature\": %.1f}", air_());
        mosquitto_publish(client_, nullptr, topic_.c_str(), length, payload, 0, false);
        // The wait releases the lock, letting the destructor set the flag; the predicate keeps a
        // spurious wake from publishing early.
        wake_.wait_for(lock, every_, [this] { return stopping_; });
    }
}
