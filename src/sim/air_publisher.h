// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;

// An outdoor thermometer on a site's broker, as Zigbee2MQTT or Home Assistant publish one: the
// air the simulated pour lives in, signed (the controller's bytes cannot say below zero), as
// {"temperature": -7.4} on a topic, at once and then every `every`, over plain MQTT to a broker
// on this computer or the test's.
class AirPublisher {
  public:
    // `url`: mqtt://[user@]host[:port], the user's password in OVLADANI_MQTT_PASSWORD. Throws
    // std::runtime_error with the reason when the broker cannot be reached.
    AirPublisher(const std::string& url, std::string topic, std::function<double()> air,
                 std::chrono::milliseconds every = std::chrono::seconds(10));
    ~AirPublisher();
    AirPublisher(const AirPublisher&) = delete;
    AirPublisher& operator=(const AirPublisher&) = delete;

  private:
    void Run();

    std::string topic_;
    std::function<double()> air_;
    std::chrono::milliseconds every_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};
