// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "loopback_port.h"

// A Mosquitto broker of the test's own on a free loopback port: users with passwords, and an
// access list that limits the publishing user to its pour's topics and discovery; or the access
// list the package ships, with the office and a viewer. Started by the test, stopped (or killed)
// by it.
class TestBroker {
  public:
    static constexpr const char* Publisher = "strop";
    static constexpr const char* PublisherPassword = "strop-heslo";
    static constexpr const char* Watcher = "watcher";
    static constexpr const char* WatcherPassword = "watcher-heslo";
    static constexpr const char* Office = "kancelar";
    static constexpr const char* OfficePassword = "kancelar-heslo";
    static constexpr const char* OfficeService = "ovladani-office";
    static constexpr const char* OfficeServicePassword = "sluzba-heslo";
    static constexpr const char* Sensor = "venku";
    static constexpr const char* SensorPassword = "venku-heslo";
    static constexpr const char* Viewer = "prohlizec";
    static constexpr const char* ViewerPassword = "prohlizec-heslo";
    // The shipped access list's script that publishes the pour's forecast.
    static constexpr const char* Forecaster = "strop-forecast";
    static constexpr const char* ForecasterPassword = "pocasi-heslo";

    enum class Access { Test, Shipped };

    explicit TestBroker(Access access = Access::Test) {
        const QString passwords = folder_.filePath("passwords");
        bool first = true;
        for (const auto& [user, password] :
             {std::pair{Publisher, PublisherPassword}, std::pair{Watcher, WatcherPassword},
              std::pair{Office, OfficePassword}, std::pair{OfficeService, OfficeServicePassword},
              std::pair{Viewer, ViewerPassword}, std::pair{Sensor, SensorPassword},
              std::pair{Forecaster, ForecasterPassword}}) {
            QProcess tool;
            QStringList arguments{"-b", passwords, user, password};
            if (first) arguments.prepend("-c");
            first = false;
            tool.start("mosquitto_passwd", arguments);
            tool.waitForFinished(-1);
            EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        }
        QString acl = QStringLiteral(
                          "user %1\n"
                          "topic readwrite ovladani/strop/#\n"
                          "topic readwrite homeassistant/#\n"
                          "topic read zigbee2mqtt/venku\n"
                          "user %2\n"
                          "topic write zigbee2mqtt/venku\n")
                          .arg(Publisher, Sensor);
        if (access == Access::Shipped) {
            QFile shipped(QStringLiteral(OVLADANI_SOURCE_DIR "/data/monitor/mosquitto.acl"));
            EXPECT_TRUE(shipped.open(QIODevice::ReadOnly));
            acl = QString::fromUtf8(shipped.readAll());
            // The shipped settings that decide who a client is and how large a message may be;
            // the addresses, files and TLS stay the test's.
            QFile settings(QStringLiteral(OVLADANI_SOURCE_DIR "/data/monitor/mosquitto.conf"));
            EXPECT_TRUE(settings.open(QIODevice::ReadOnly | QIODevice::Text));
            for (const QString& line : QString::fromUtf8(settings.readAll()).split(u'\n'))
                if (line.startsWith(QStringLiteral("use_username_as_clientid ")) ||
                    line.startsWith(QStringLiteral("message_size_limit ")))
                    shippedSettings_ += line + u'\n';
        }
        // The tests' own eyes on every topic.
        Write("acl", acl + QStringLiteral("\nuser %1\ntopic read #\n").arg(Watcher));
        // A port free when chosen may be taken before the broker binds it (by another test's
        // server, or as the local end of a connection): then the broker ends at once, and is
        // started again on other ports.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const std::vector<int> ports = FreeLoopbackPorts(3);
            port_ = ports[0];
            tlsPort_ = ports[1];
            clientCertificatePort_ = ports[2];
            WriteConfiguration(passwords);
            if (Start()) return;
        }
        ADD_FAILURE() << "mosquitto did not start";
    }
    ~TestBroker() { Stop(); }

    // Ready once it takes a connection; false, with its complaint, when it ended instead.
    [[nodiscard]] bool Start() {
        process_.start("mosquitto", {"-c", folder_.filePath("mosquitto.conf")});
        EXPECT_TRUE(process_.waitForStarted(5000));
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (process_.state() == QProcess::NotRunning) {
                qWarning("mosquitto ended: %s", process_.readAllStandardError().constData());
                return false;
            }
            if (LoopbackAccepts(port_)) return true;
            QTest::qWait(20);
        }
        return false;
    }
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
    }
    // Writes its sessions down, so that a kill keeps them: a persistent subscriber's messages wait
    // for it after the broker is started again.
    void Save() {
        const QString saved = folder_.filePath("mosquitto.db");
        QFile::remove(saved);
        ::kill(static_cast<pid_t>(process_.processId()), SIGUSR1);
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(saved) && timer.elapsed() < 5000) QTest::qWait(20);
        EXPECT_TRUE(QFile::exists(saved));
    }
    // Stopped, not gone: it takes what arrives, into its socket, and answers nothing.
    // As an administrator mends a user: the password file changed and the broker told to read
    // it again.
    void SetPassword(const QString& user, const QString& password) {
        QProcess tool;
        tool.start("mosquitto_passwd", {"-b", folder_.filePath("passwords"), user, password});
        tool.waitForFinished(-1);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(process_.processId()), SIGHUP);
    }
    void Freeze() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
    void Kill() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }

    int Port() const { return port_; }
    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }
    // TLS with a certificate for localhost that the tests' own CA signed (made at build time).
    QString TlsUrl() const { return QStringLiteral("mqtts://localhost:%1").arg(tlsPort_); }
    // TLS where the broker asks for a client certificate the tests' own CA signed.
    QString ClientCertificateUrl() const {
        return QStringLiteral("mqtts://localhost:%1").arg(clientCertificatePort_);
    }
    static QString CaFile() { return QStringLiteral(OVLADANI_TEST_CA_DIR "/ca.pem"); }
    static QString OtherCaFile() { return QStringLiteral(OVLADANI_TEST_CA_DIR "/other-ca.pem"); }

  private:
    void WriteConfiguration(const QString& passwords) {
        QString configuration = QStringLiteral(
                                    "listener %1 127.0.0.1\n"
                                    "allow_anonymous false\n"
                                    "password_file %2\n"
                                    "acl_file %3\n"
                                    // Saved only when asked (SIGUSR1) or stopped.
                                    "persistence true\n"
                                    "persistence_location %7/\n"
                                    "autosave_interval 0\n"
                                    // As root it would turn into the user
                                    // mosquitto, who cannot read this folder.
                                    "user %4\n"
                                    "log_dest stderr\n"
                                    "log_type error\n"
                                    "listener %5 127.0.0.1\n"
                                    "cafile %6/ca.pem\n"
                                    "certfile %6/server.pem\n"
                                    "keyfile %6/server.key\n"
                                    "listener %8 127.0.0.1\n"
                                    "cafile %6/ca.pem\n"
                                    "certfile %6/server.pem\n"
                                    "keyfile %6/server.key\n"
                                    "require_certificate true\n")
                                    .arg(port_)
                                    .arg(passwords, folder_.filePath("acl"),
                                         QString::fromLocal8Bit(getpwuid(geteuid())->pw_name))
                                    .arg(tlsPort_)
                                    .arg(QStringLiteral(OVLADANI_TEST_CA_DIR), folder_.path())
                                    .arg(clientCertificatePort_);
        // The shipped settings hold for each listener.
        QString withShipped;
        for (const QString& line : configuration.split(u'\n', Qt::SkipEmptyParts)) {
            withShipped += line + u'\n';
            if (line.startsWith(QStringLiteral("listener "))) withShipped += shippedSettings_;
        }
        Write("mosquitto.conf", withShipped);
    }
    void Write(const char* name, const QString& text) {
        QFile file(folder_.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir folder_;
    QString shippedSettings_;
    int port_ = 0;
    int tlsPort_ = 0;
    int clientCertificatePort_ = 0;
    QProcess process_;
};

// A subscriber as an office tool would be: it keeps every message it gets, and connects again
// quickly when the broker comes back. With a session name its session outlives the connection
// (MQTT 3.1.1's persistent session), so that it misses nothing published while it reconnects.
class TestSubscriber {
  public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained;
        QByteArray correlation;  // MQTT 5 correlation data
        QJsonObject Json() const { return QJsonDocument::fromJson(payload).object(); }
    };

    TestSubscriber(const TestBroker& broker, std::vector<QString> filters,
                   const char* session = nullptr)
        : filters_(std::move(filters)) {
        mosquitto_lib_init();
        client_ = mosquitto_new(session, session == nullptr, this);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION,
                             session ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
        mosquitto_username_pw_set(client_, TestBroker::Watcher, TestBroker::WatcherPassword);
        mosquitto_reconnect_delay_set(client_, 1, 1, false);
        mosquitto_connect_v5_callback_set(client_, [](mosquitto* client, void* object, int reason,
                                                      int, const mosquitto_property*) {
            if (reason != 0) return;
            auto* self = static_cast<TestSubscriber*>(object);
            for (const QString& filter : self->filters_)
                mosquitto_subscribe_v5(client, nullptr, filter.toUtf8().constData(), 1, 0, nullptr);
        });
        mosquitto_subscribe_v5_callback_set(
            client_, [](mosquitto*, void* object, int, int, const int*, const mosquitto_property*) {
                auto* self = static_cast<TestSubscriber*>(object);
                const std::lock_guard lock(self->mutex_);
                ++self->subscribed_;
            });
        mosquitto_message_v5_callback_set(
            client_, [](mosquitto*, void* object, const mosquitto_message* message,
                        const mosquitto_property* properties) {
                auto* self = static_cast<TestSubscriber*>(object);
                QByteArray correlation;
                void* data = nullptr;
                std::uint16_t length = 0;
                if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data,
                                                   &length, false)) {
                    correlation = QByteArray(static_cast<const char*>(data), length);
                    std::free(data);
                }
                const std::lock_guard lock(self->mutex_);
                self->messages_.push_back(
                    {QString::fromUtf8(message->topic),
                     QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                     message->retain, correlation});
            });
        mosquitto_connect_async(client_, "127.0.0.1", broker.Port(), 5);
        mosquitto_loop_start(client_);
        EXPECT_TRUE(WaitUntil([this] { return Subscriptions() >= filters_.size(); }));
    }
    ~TestSubscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    std::size_t Subscriptions() {
        const std::lock_guard lock(mutex_);
        return subscribed_;
    }
    std::vector<Message> On(const QString& topic) {
        const std::lock_guard lock(mutex_);
        std::vector<Message> found;
        for (const Message& message : messages_)
            if (message.topic == topic) found.push_back(message);
        return found;
    }
    std::vector<Message> All() {
        const std::lock_guard lock(mutex_);
        return messages_;
    }

    static bool WaitUntil(const std::function<bool()>& done, int milliseconds = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > milliseconds) return false;
            QTest::qWait(20);
        }
        return true;
    }

  private:
    mosquitto* client_ = nullptr;
    std::vector<QString> filters_;
    std::mutex mutex_;
    std::size_t subscribed_ = 0;
    std::vector<Message> messages_;
};

// How a test publishes: as whom, retained or not, and MQTT 5's request for an answer.
struct Publication {
    const char* user = TestBroker::Publisher;
    const char* password = TestBroker::PublisherPassword;
    bool retain = false;
    QString responseTopic;  // none when empty
    QByteArray correlation;
};

// Publishes one message with QoS 1 and waits for the broker's acknowledgement: its MQTT 5 reason
// code (below 0x80 when taken, 0x87 when the access list refused it), or -1 when none came.
inline int Publish(const TestBroker& broker, const QString& topic, const QByteArray& payload,
                   const Publication& how) {
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(client, how.user, how.password);
    int reason = -1;
    mosquitto_user_data_set(client, &reason);
    mosquitto_publish_v5_callback_set(
        client, [](mosquitto*, void* object, int, int code, const mosquitto_property*) {
            *static_cast<int*>(object) = code;
        });
    mosquitto_property* properties = nullptr;
    if (!how.responseTopic.isEmpty())
        mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC,
                                      how.responseTopic.toUtf8().constData());
    if (!how.correlation.isEmpty())
        mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA,
                                      how.correlation.constData(),
                                      static_cast<std::uint16_t>(how.correlation.size()));
    if (mosquitto_connect(client, "127.0.0.1", broker.Port(), 5) == MOSQ_ERR_SUCCESS &&
        mosquitto_publish_v5(client, nullptr, topic.toUtf8().constData(),
                             static_cast<int>(payload.size()), payload.constData(), 1, how.retain,
                             properties) == MOSQ_ERR_SUCCESS) {
        QElapsedTimer timer;
        timer.start();
        while (reason < 0 && timer.elapsed() < 5000) mosquitto_loop(client, 100, 1);
    }
    mosquitto_property_free_all(&properties);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return reason;
}

// A retained message as another program of the pour's user would leave it; true once the broker
// has acknowledged it.
inline bool PublishRetained(const TestBroker& broker, const QString& topic,
                            const QByteArray& payload) {
    const int reason = Publish(broker, topic, payload, {.retain = true});
    // 0x10: taken, with nobody subscribed yet.
    return reason >= 0 && reason < 0x80;
}
