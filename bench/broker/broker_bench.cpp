// SPDX-License-Identifier: GPL-3.0-or-later
// Measures publishing to a Mosquitto broker of the bench's own on the loopback, and prints one
// table:
// - a week's backlog (120,960 5-second readings, and the latest state) stored while the broker
//   is away, then published once it is there, against a bare libmosquitto client publishing the
//   same payloads at QoS 1 as fast as the broker acknowledges them;
// - the latency from a stored reading to a subscriber, median and 99th percentile.
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench_broker.h"
#include "broker/broker_publisher.h"
#include "loopback_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// A poll every 5 seconds makes 720 an hour, so a week holds 7 * 24 * 720 = 120,960 readings.
constexpr int WeekOfReadings = 7 * 24 * 720;

// Makes the reading with index i, 5 seconds after the one before it, so each index has a time of
// its own: i = 720 falls at 01:00:00 on the first day, at offset +01:00. The first value cycles
// through 12 to 18, so i = 10 gives 12 + 3 = 15.
StoredReading Poll(int i) {
    static const QDateTime start(QDate(2026, 12, 1), QTime(0, 0), Qt::OffsetFromUTC, 3600);
    return {.time = start.addSecs(5LL * i),
            .kind = StoredReading::Kind::Poll,
            .readings = {12 + i % 7, 3, 0, 8}};
}

// The port may belong to a broker that is not running yet, as nothing connects here. std::get
// throws if ResolveBroker returned anything other than a connection.
BrokerConnection ConnectionTo(int port) {
    BrokerSettings settings;
    settings.url = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    return std::get<BrokerConnection>(ResolveBroker(settings, "bench", Publisher::Monitor));
}

// Runs the event loop until `done`, waking at least every millisecond to ask.
void Run(const std::function<bool()>& done) {
    // WaitForMoreEvents sleeps until an event arrives, while some conditions change without one,
    // such as a deadline passing or another thread filling a map. The timer supplies the event
    // that gets them asked again.
    QTimer tick;
    tick.start(1);
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

struct Backlog {
    double connectSeconds;  // from the broker's start to the connection, backing off
    double publishSeconds;  // from the connection to the last acknowledgement
};

// Queues the whole week before the broker starts, then times connecting and publishing apart. The
// broker is left running, and the later measurements use it.
Backlog MeasureBacklog(BenchBroker& broker) {
    BrokerPublisher publisher(ConnectionTo(broker.Port()));
    std::optional<Clock::time_point> connected;
    // Each change to Connected overwrites the time, so after a reconnection the publishing time
    // counts from the latest connection.
    QObject::connect(&publisher, &BrokerPublisher::StateChanged, [&](BrokerLink::State state) {
        if (state == BrokerLink::State::Connected) connected = Clock::now();
    });
    publisher.Start();
    for (int i = 0; i < WeekOfReadings; ++i) publisher.TakeReading(Poll(i));
    // Taken after the readings are stored, so neither figure includes the cost of storing them.
    const auto started = Clock::now();
    broker.Start();
    // Waiting for the connection as well as the empty queue guarantees that connected holds a
    // value when it is dereferenced below.
    Run([&] { return connected && publisher.Waiting() == 0; });
    const auto done = Clock::now();
    return {std::chrono::duration<double>(*connected - started).count(),
            std::chrono::duration<double>(done - *connected).count()};
}

// The same payloads through a bare client: published all at once, QoS 1, until every one is
// acknowledged.
double BareSeconds(int port) {
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Static because the callback is passed as a plain C function pointer and can capture nothing,
    // and atomic because it runs on the client's network thread. The count outlives a call, hence
    // the reset that follows.
    static std::atomic<int> acknowledged;
    acknowledged = 0;
    mosquitto_publish_v5_callback_set(
        client, [](mosquitto*, void*, int, int, const mosquitto_property*) { ++acknowledged; });
    mosquitto_connect(client, "127.0.0.1", port, 30);
    mosquitto_loop_start(client);
    std::vector<QByteArray> payloads;
    std::optional<ControllerSettings> none;
    // The payloads are built before the clock starts, so the bare figure holds no JSON work.
    for (int i = 0; i < WeekOfReadings; ++i) payloads.push_back(Compact(ReadingPayload(Poll(i))));
    payloads.push_back(Compact(StatePayload(Poll(WeekOfReadings - 1), none)));
    const auto started = Clock::now();
    // The index's parity picks both topic and retain flag: even ones go to the reading topic
    // unretained, odd ones to the state topic retained.
    for (std::size_t i = 0; i < payloads.size(); ++i)
        mosquitto_publish_v5(
            client, nullptr, i % 2 ? "ovladani/bare/state" : "ovladani/bare/reading",
            static_cast<int>(payloads[i].size()), payloads[i].constData(), 1, i % 2 == 1, nullptr);
    // At QoS 1 the publish callback runs when the broker's acknowledgement arrives, so the loop
    // ends after 120,961 of them, not once the messages are merely sent.
    while (acknowledged < static_cast<int>(payloads.size()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Disconnecting lets the network thread finish. Stopping without force joins that thread and
    // would block if the client were still connected; only then may the client be destroyed.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    return seconds;
}

struct Latency {
    double medianMs;
    double p99Ms;
};

// Matches departures and arrivals by the reading's time, which must be written the same way by
// RecordTime and in the payload. Both ends are stamped by the same steady clock in this process,
// so no clocks need to agree.
Latency MeasureLatency(int port) {
    static std::mutex mutex;
    static std::map<QString, Clock::time_point> received;
    mosquitto* subscriber = mosquitto_new(nullptr, true, nullptr);
    mosquitto_message_callback_set(subscriber, [](mosquitto*, void*,
                                                  const mosquitto_message* message) {
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        const QString time = QJsonDocument::fromJson(payload).object().value("time").toString();
        const std::lock_guard lock(mutex);
        // emplace keeps the first arrival, so a second delivery, which QoS 1 permits, does not
        // lengthen the latency.
        received.emplace(time, Clock::now());
    });
    mosquitto_connect(subscriber, "127.0.0.1", port, 30);
    mosquitto_subscribe(subscriber, nullptr, "ovladani/bench/reading", 1);
    mosquitto_loop_start(subscriber);
    // Gives the subscription time to reach the broker; a reading published before it would not be
    // delivered, and the wait for all 1000 would not end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    BrokerPublisher publisher(ConnectionTo(port));
    publisher.Start();
    Run([&] { return publisher.Waiting() == 0; });
    std::map<QString, Clock::time_point> sent;
    constexpr int Readings = 1000;
    for (int i = 0; i < Readings; ++i) {
        // Indexes continue after the backlog's last one, so these times differ from all those
        // already published.
        const StoredReading reading = Poll(WeekOfReadings + i);
        // Stamped before the reading is handed over, so the latency includes storing it.
        sent.emplace(RecordTime(reading.time), Clock::now());
        publisher.TakeReading(reading);
        // Spaces the readings 5 ms apart so that they are timed singly and not as a burst. Waiting
        // in Run keeps the event loop turning for the publisher meanwhile.
        const auto next = Clock::now() + std::chrono::milliseconds(5);
        Run([&] { return Clock::now() >= next; });
    }
    Run([&] {
        const std::lock_guard lock(mutex);
        return received.size() >= static_cast<std::size_t>(Readings);
    });
    std::vector<double> latencies;
    {
        const std::lock_guard lock(mutex);
        for (const auto& [time, at] : sent)
            latencies.push_back(
                std::chrono::duration<double, std::milli>(received.at(time) - at).count());
    }
    std::sort(latencies.begin(), latencies.end());
    mosquitto_disconnect(subscriber);
    mosquitto_loop_stop(subscriber, false);
    mosquitto_destroy(subscriber);
    // With 1000 sorted latencies these are indexes 500 and 990.
    return {latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // libmosquitto must be initialised before any other call to it, and cleaned up after the last.
    mosquitto_lib_init();
    std::fprintf(stderr, "broker bench: a week's backlog\n");
    BenchBroker broker;
    const Backlog backlog = MeasureBacklog(broker);
    std::fprintf(stderr, "broker bench: the same through a bare client\n");
    const double bare = BareSeconds(broker.Port());
    std::fprintf(stderr, "broker bench: latency\n");
    const Latency latency = MeasureLatency(broker.Port());
    const double messages = WeekOfReadings + 1.0;
    // Above 1 means faster than the bare client: 10 s bare against 20 s here gives 0.50, which
    // just meets the target.
    const double ratio = bare / backlog.publishSeconds;
    std::printf("| Measure | ovladani | bare client | target |\n|---|---|---|---|\n");
    std::printf(
        "| a week's backlog (%d readings and the latest state), connected to acknowledged | "
        "%.1f s (%.0f messages/s) | %.1f s (%.0f messages/s) | >= 0.5 x bare: %.2f x, %s |\n",
        WeekOfReadings, backlog.publishSeconds, messages / backlog.publishSeconds, bare,
        messages / bare, ratio, ratio >= 0.5 ? "met" : "MISSED");
    std::printf("| the broker's start to connected, backing off 1 s to 60 s | %.1f s | | |\n",
                backlog.connectSeconds);
    std::printf("| stored reading to subscriber, median | %.2f ms | | |\n", latency.medianMs);
    std::printf("| stored reading to subscriber, 99th percentile | %.2f ms | | < 20 ms: %s |\n",
                latency.p99Ms, latency.p99Ms < 20 ? "met" : "MISSED");
    mosquitto_lib_cleanup();
    return 0;
}
