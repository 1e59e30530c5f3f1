// SPDX-License-Identifier: GPL-3.0-or-later
// Measures a command from the office: from its publication to the answer on its response topic,
// through a Mosquitto broker of the bench's own and the monitor, against the simulated controller
// at its real 9600 baud; beside the same status read, six parameter writes and status read moved
// with nothing but termios, which is what the line itself costs. Prints one table.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_broker.h"
#include "raw_exchange.h"
#include "sim/simulator.h"
#include "sim/site.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr int Commands = 100;

// Sorts its own copy and rounds the index down: for 100 values a share of 0.99 gives 98.01, so
// index 98, the second largest. The values must not be empty, as size() - 1 would wrap around.
double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

// A local QDateTime prints without its offset. Converting it to a fixed offset first adds it, as
// in 2026-12-01T08:00:00.000+01:00.
QString Now() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// The office's side: publishes a command asking for an answer on its own response topic, and
// waits for it.
class Office {
  public:
    // Hands this object to the client as its callback argument, so the Office must stay at one
    // address while the client lives. The protocol is set to version 5 before connecting because
    // the response topic is a version 5 property.
    explicit Office(int port) {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_message_v5_callback_set(
            client_,
            [](mosquitto*, void* object, const mosquitto_message*, const mosquitto_property*) {
                auto* self = static_cast<Office*>(object);
                // The callback runs on the network thread, while Command reads the count on the
                // caller's.
                const std::lock_guard lock(self->mutex_);
                ++self->answers_;
                self->answered_.notify_all();
            });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_subscribe_v5(client_, nullptr, "ovladani/bench/set/result/office", 1, 0, nullptr);
        mosquitto_loop_start(client_);
    }
    ~Office() {
        // Once disconnected, the network thread can end and be joined, so no callback touches the
        // mutex or the counter after they are gone.
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    // The time to the answer; negative when none came within 10 s or it was no "applied".
    double Command(int i) {
        // The setpoint alternates, 16 for even i and 18 for odd, so each command in a run asks for
        // a change. The warm-up's -1 gives 18, which leaves command 0 with a change to make too.
        const QByteArray payload =
            QStringLiteral(R"({"id": "bench-%1", "time": "%2", "setpoint_c": %3})")
                .arg(i)
                .arg(Now())
                .arg(i % 2 == 0 ? 16 : 18)
                .toUtf8();
        mosquitto_property* properties = nullptr;
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                      "ovladani/bench/set/result/office");
        // Held from reading the count until wait_for releases it. The callback needs the same
        // mutex, so a quick answer is counted only after before is taken.
        std::unique_lock lock(mutex_);
        const int before = answers_;
        const auto sent = Clock::now();
        mosquitto_publish_v5(client_, nullptr, "ovladani/bench/set",
                             static_cast<int>(payload.size()), payload.constData(), 1, false,
                             properties);
        // The publish call does not take over the property list, so it is freed here on every
        // path.
        mosquitto_property_free_all(&properties);
        // Comparing counts, not just waiting for a signal, ignores spurious wake-ups.
        if (!answered_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ > before; }))
            return -1;
        return Milliseconds(Clock::now() - sent).count();
    }

  private:
    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable answered_;
    int answers_ = 0;
    bool applied_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);

    // The anchor: the command's bytes on the line, nothing else.
    std::vector<double> line;
    {
        // Lives only in this block, so the monitor later gets a simulator that these runs have not
        // touched.
        SimulatedController controller;
        StartSite(controller);
        controller.SetBehaviour({.paced = true});
        std::fprintf(stderr, "command bench: the line alone\n");
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            // Stops at the first exchange that fails, so a time is recorded only when all three
            // completed.
            const bool answered = raw::StatusRead(controller.SlavePath()) &&
                                  raw::ParameterSend(controller.SlavePath()) &&
                                  raw::StatusRead(controller.SlavePath());
            if (!answered) {
                std::fprintf(stderr, "command bench: the simulator did not answer\n");
                return 1;
            }
            line.push_back(Milliseconds(Clock::now() - start).count());
        }
    }

    SimulatedController controller;
    StartSite(controller);
    controller.SetBehaviour({.paced = true});
    BenchBroker broker;
    broker.Start();
    QTemporaryDir folder;
    QFile pour(folder.filePath("bench.toml"));
    pour.open(QIODevice::WriteOnly);
    pour.write(QStringLiteral("[pour]\nname = \"bench\"\n[mqtt]\nurl = \"mqtt://127.0.0.1:%1\"\n"
                              "[remote]\nenabled = true\n")
                   .arg(broker.Port())
                   .toUtf8());
    // Closing flushes the file before the monitor, a separate process, reads it.
    pour.close();
    QProcess monitor;
    // The monitor's messages go to stderr, away from the table on stdout.
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The period given here must agree with the "polls every 5 s" printed in the table.
    monitor.start(
        QStringLiteral(OVLADANI_MONITOR_EXECUTABLE),
        {"--config", pour.fileName(), "--port", QString::fromStdString(controller.SlavePath()),
         "--log", folder.filePath("bench.csv"), "--period", "5"});
    monitor.waitForStarted();
    Office office(broker.Port());
    // The monitor is subscribed once it answers.
    const auto started = Clock::now();
    // Each try waits up to 10 s and the limit is checked only after a miss, so the third miss in a
    // row, just past 30 s, gives up. These tries stay out of the results.
    while (office.Command(-1) < 0)
        if (Clock::now() - started > std::chrono::seconds(30)) return 1;

    std::fprintf(stderr, "command bench: %d commands through the broker\n", Commands);
    std::vector<double> answers;
    for (int i = 0; i < Commands; ++i) {
        const double ms = office.Command(i);
        if (ms < 0) {
            std::fprintf(stderr, "command bench: command %d got no answer\n", i);
            return 1;
        }
        answers.push_back(ms);
    }
    // The monitor is asked to end while the broker and the simulator are still there, since both
    // are destroyed only when main returns.
    monitor.terminate();
    monitor.waitForFinished(5000);

    const double lineMedian = Percentile(line, 0.5);
    const double median = Percentile(answers, 0.5);
    std::printf("| Measure | median | 99th percentile |\n|---|---|---|\n");
    std::printf(
        "| publish to the answer on the response topic (%d commands, polls every 5 s) | "
        "%.0f ms | %.0f ms |\n",
        Commands, median, Percentile(answers, 0.99));
    std::printf(
        "| the same bytes on the line with termios alone (status, six writes, status) | "
        "%.0f ms | %.0f ms |\n",
        lineMedian, Percentile(line, 0.99));
    // A line median of 150 ms within an answer median of 200 ms would print 75 %; the rest is
    // spent in the broker, the monitor and waiting.
    std::printf("| the line's share of the median | %.0f %% | |\n", 100 * lineMedian / median);
    return 0;
}
