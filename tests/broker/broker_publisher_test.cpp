// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_publisher.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <set>

#include "test_broker.h"

namespace {

using State = BrokerLink::State;

State FirstState(const QSignalSpy& states) {
    return states.first().first().value<State>();
}

const QDateTime Start(QDate(2026, 12, 15), QTime(18, 0), Qt::OffsetFromUTC, 3600);
const ControllerSettings Settings{50, 20, 1, 5, 2, 3};

BrokerConnection ConnectionTo(const TestBroker& broker,
                              const char* password = TestBroker::PublisherPassword,
                              const QString& pour = "strop") {
    BrokerSettings settings;
    settings.url = broker.Url();
    settings.user = TestBroker::Publisher;
    QProcessEnvironment environment;
    environment.insert(PasswordVariable, password);
    return std::get<BrokerConnection>(
        ResolveBroker(settings, pour, Publisher::Monitor, environment));
}

StoredReading Poll(int second, int concrete) {
    return {.time = Start.addSecs(second),
            .kind = StoredReading::Kind::Poll,
            .readings = {concrete, 3, 0, 8}};
}

// The readings' times as a consumer keeps them: QoS 1 may bring a message twice (sent again
// after a lost acknowledgement), and a consumer drops the repeat by its time and kind.
std::vector<std::string> TimesOf(const std::vector<TestSubscriber::Message>& messages) {
    std::vector<std::string> times;
    std::set<std::string> seen;
    for (const auto& message : messages) {
        const QJsonObject reading = message.Json();
        const std::string time = reading.value("time").toString().toStdString();
        if (seen.insert(time + reading.value("kind").toString().toStdString()).second)
            times.push_back(time);
    }
    return times;
}

TEST(BrokerPublisherTest, ASubscriberSeesReadingsStateAlarmsAvailabilityAndDiscovery) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#", "homeassistant/#"});
    {
        BrokerPublisher publisher(ConnectionTo(broker));
        publisher.Start();
        publisher.TakeReading({.time = Start,
                               .kind = StoredReading::Kind::Status,
                               .readings = {4, 3, 5, 0},
                               .settings = Settings});
        publisher.TakeReading(Poll(5, 4));
        AlarmWatch alarms(PourLimits{});
        alarms.Take({.time = Start, .readings = {4, 3, 0, 0}});
        publisher.TakeAlarms(alarms.Take(Poll(5, 4)), alarms.Raised());
        ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
            return office.On("ovladani/strop/reading").size() >= 2 &&
                   !office.On("ovladani/strop/alarm").empty() &&
                   !office.On("ovladani/strop/state").empty();
        }));

        const auto readings = office.On("ovladani/strop/reading");
        const QJsonObject status = readings[0].Json();
        EXPECT_EQ(status.value("time").toString(), "2026-12-15T18:00:00+01:00");
        EXPECT_EQ(status.value("kind").toString(), "status");
        EXPECT_EQ(status.value("concrete_c").toDouble(), 4);
        EXPECT_EQ(status.value("ambient_c").toDouble(), 3.5);
        EXPECT_EQ(status.value("current_a").toDouble(), 0);
        EXPECT_EQ(status.value("power_pct").toInt(), 50);
        EXPECT_EQ(status.value("no_heat_below_c").toInt(), -5);
        EXPECT_FALSE(readings[0].retained);
        const QJsonObject poll = readings[1].Json();
        EXPECT_EQ(poll.value("kind").toString(), "poll");
        EXPECT_FALSE(poll.contains("power_pct"));

        // The state is the latest reading only, and carries the settings last read over a poll
        // that has none.
        ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
            return office.On("ovladani/strop/state").back().Json().value("kind") == "poll";
        }));
        const QJsonObject state = office.On("ovladani/strop/state").back().Json();
        EXPECT_EQ(state.value("kind").toString(), "poll");
        EXPECT_EQ(state.value("setpoint_c").toInt(), 20);

        const QJsonObject raised = office.On("ovladani/strop/alarm").back().Json();
        EXPECT_EQ(raised.value("concrete-cold").toObject().value("since").toString(),
                  "2026-12-15T18:00:05+01:00");
        const QJsonObject event = office.On("ovladani/strop/event").back().Json();
        EXPECT_EQ(event.value("id").toString(), "concrete-cold");
        EXPECT_EQ(event.value("event").toString(), "raised");

        EXPECT_EQ(office.On("ovladani/strop/availability").back().payload, "online");
        const auto concrete = office.On("homeassistant/sensor/ovladani_strop/concrete/config");
        ASSERT_FALSE(concrete.empty());
        const QJsonObject config = concrete.back().Json();
        EXPECT_EQ(config.value("unique_id").toString(), "ovladani_strop_concrete");
        EXPECT_EQ(config.value("device_class").toString(), "temperature");
        EXPECT_EQ(config.value("unit_of_measurement").toString(), "°C");
        EXPECT_EQ(config.value("state_topic").toString(), "ovladani/strop/state");
        EXPECT_EQ(config.value("availability_topic").toString(), "ovladani/strop/availability");
        EXPECT_EQ(config.value("device").toObject().value("identifiers").toArray().first(),
                  "ovladani_strop");
        const auto cold =
            office.On("homeassistant/binary_sensor/ovladani_strop/concrete_cold/config");
        ASSERT_FALSE(cold.empty());
        EXPECT_EQ(cold.back().Json().value("device_class").toString(), "problem");
        // Since when, and who acknowledged it, as the entity's attributes.
        EXPECT_EQ(cold.back().Json().value("json_attributes_topic").toString(),
                  "ovladani/strop/alarm");
        EXPECT_EQ(cold.back().Json().value("json_attributes_template").toString(),
                  "{{ value_json['concrete-cold'] | default({}) | tojson }}");

        // Who subscribes later gets the latest state, the alarms, the availability and the
        // configs the broker kept; no reading or event.
        TestSubscriber late(broker, {"ovladani/#", "homeassistant/#"});
        ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
            return !late.On("ovladani/strop/state").empty() &&
                   !late.On("ovladani/strop/alarm").empty() &&
                   !late.On("ovladani/strop/availability").empty() &&
                   late.On("homeassistant/sensor/ovladani_strop/concrete/config").size() == 1;
        }));
        for (const QString topic :
             {"ovladani/strop/state", "ovladani/strop/alarm", "ovladani/strop/availability",
              "homeassistant/sensor/ovladani_strop/concrete/config"})
            EXPECT_TRUE(late.On(topic).front().retained) << topic.toStdString();
        EXPECT_EQ(late.On("ovladani/strop/state").front().Json().value("time").toString(),
                  "2026-12-15T18:00:05+01:00");
        EXPECT_TRUE(late.On("ovladani/strop/reading").empty());
        EXPECT_TRUE(late.On("ovladani/strop/event").empty());
    }
    // A clean stop says offline itself.
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return office.On("ovladani/strop/availability").back().payload == "offline"; }));
}

// Home Assistant asks for discovery again when it comes back.
// A program that judges no alarms (the window without a pour file) publishes its readings and
// its sensors, and neither an alarm topic nor an alarm in discovery.
TEST(BrokerPublisherTest, WithoutAlarmsNoAlarmTopicOrAlarmEntityIsPublished) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#", "homeassistant/#"});
    BrokerPublisher publisher(ConnectionTo(broker));
    publisher.WithoutAlarms();
    publisher.Start();
    publisher.TakeReading(Poll(0, 4));
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] {
        return !office.On("ovladani/strop/state").empty() &&
               !office.On("homeassistant/sensor/ovladani_strop/concrete/config").empty();
    }));
    QTest::qWait(300);  // anything else sent with them has arrived
    for (const TestSubscriber::Message& message : office.All()) {
        EXPECT_FALSE(message.topic.contains("alarm")) << message.topic.toStdString();
        EXPECT_FALSE(message.topic.contains("binary_sensor")) << message.topic.toStdString();
    }
}

TEST(BrokerPublisherTest, DiscoveryIsSentAgainWhenHomeAssistantComesOnline) {
    TestBroker broker;
    TestSubscriber office(broker, {"homeassistant/sensor/#"});
    BrokerPublisher publisher(ConnectionTo(broker));
    publisher.Start();
    const QString topic = "homeassistant/sensor/ovladani_strop/current/config";
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return office.On(topic).size() == 1; }));
    mosquitto* ha = mosquitto_new(nullptr, true, nullptr);
    mosquitto_username_pw_set(ha, TestBroker::Publisher, TestBroker::PublisherPassword);
    ASSERT_EQ(mosquitto_connect(ha, "127.0.0.1", broker.Port(), 5), MOSQ_ERR_SUCCESS);
    mosquitto_publish(ha, nullptr, "homeassistant/status", 6, "online", 1, false);
    for (int i = 0; i < 20; ++i) mosquitto_loop(ha, 50, 1);
    mosquitto_disconnect(ha);
    mosquitto_destroy(ha);
    EXPECT_TRUE(TestSubscriber::WaitUntil([&] { return office.On(topic).size() == 2; }));
}

// The broker killed in the middle of a run of polls and started again: every reading arrives,
// in order, none missing.
TEST(BrokerPublisherTest, ReadingsStoredWhileTheBrokerIsAwayArriveInOrderAfterIt) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/strop/reading"}, "office");
    broker.Save();
    BrokerPublisher publisher(ConnectionTo(broker));
    publisher.Start();
    for (int i = 0; i < 5; ++i) publisher.TakeReading(Poll(5 * i, 10 + i));
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return office.On("ovladani/strop/reading").size() >= 5; }));
    // Killed with these on their way: sent, and never acknowledged. (What a broker acknowledged
    // and then lost in its fall is its own.)
    broker.Freeze();
    for (int i = 5; i < 10; ++i) publisher.TakeReading(Poll(5 * i, 10 + i));
    QTest::qWait(100);
    broker.Kill();
    QTest::qWait(300);
    for (int i = 10; i < 20; ++i) publisher.TakeReading(Poll(5 * i, 10 + i));
    EXPECT_GT(publisher.Waiting(), 0u);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(TestSubscriber::WaitUntil(
        [&] { return TimesOf(office.On("ovladani/strop/reading")).size() >= 20; }, 30000))
        << testing::PrintToString(TimesOf(office.On("ovladani/strop/reading")));
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(RecordTime(Start.addSecs(5 * i)).toStdString());
    EXPECT_EQ(TimesOf(office.On("ovladani/strop/reading")), expected);
}

// A program started while the broker is down connects once it is up, and publishes what waited.
TEST(BrokerPublisherTest, ABrokerThatComesUpAfterTheStartIsReachedThen) {
    TestBroker broker;
    broker.Stop();
    BrokerPublisher publisher(ConnectionTo(broker));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    publisher.TakeReading(Poll(0, 10));
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
    EXPECT_EQ(FirstState(states), State::Unreachable);
    ASSERT_TRUE(broker.Start());
    TestSubscriber office(broker, {"ovladani/strop/state"});
    EXPECT_TRUE(TestSubscriber::WaitUntil(
        [&] { return !office.On("ovladani/strop/state").empty(); }, 20000));
}

// A week of 5-second readings waits whole while the broker is away: the state, which only its
// latest matters for, does not take the room of readings.
TEST(BrokerPublisherTest, AWeekOfReadingsWaitsWhole) {
    TestBroker broker;
    broker.Stop();
    BrokerPublisher publisher(ConnectionTo(broker));
    for (std::size_t i = 0; i < BrokerPublisher::QueueLimit; ++i)
        publisher.TakeReading(Poll(static_cast<int>(5 * i), 10));
    EXPECT_EQ(publisher.Waiting(), BrokerPublisher::QueueLimit + 1);
    publisher.TakeReading(Poll(5 * static_cast<int>(BrokerPublisher::QueueLimit), 10));
    EXPECT_EQ(publisher.Waiting(), BrokerPublisher::QueueLimit + 1);  // the oldest dropped
}

// Bad credentials: a clear state, no crash, and the publisher goes on taking readings.
TEST(BrokerPublisherTest, RefusedCredentialsAreSaidAndTakeNothingDown) {
    TestBroker broker;
    BrokerPublisher publisher(ConnectionTo(broker, "wrong"));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
    EXPECT_EQ(FirstState(states), State::Refused);
    EXPECT_EQ(states.first().at(1).toString(), "Not authorized");
    publisher.TakeReading(Poll(0, 10));
    EXPECT_EQ(publisher.Waiting(), 2u);  // the reading and the state, kept for later
}

// A refusal is not the end: the user the broker did not know is added a little later, and the
// publisher, trying again on its back-off, gets through. The refusal is said once.
TEST(BrokerPublisherTest, ARefusedConnectionIsTriedAgainUntilTheBrokerTakesIt) {
    TestBroker broker;
    BrokerPublisher publisher(ConnectionTo(broker, "not-yet"));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    publisher.TakeReading(Poll(0, 10));
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
    // Two back-offs (1 s and 2 s) refused as well.
    QTest::qWait(3500);
    broker.SetPassword(TestBroker::Publisher, "not-yet");
    TestSubscriber office(broker, {"ovladani/strop/state"});
    EXPECT_TRUE(TestSubscriber::WaitUntil(
        [&] { return !office.On("ovladani/strop/state").empty(); }, 20000));
    std::vector<std::pair<State, QString>> said;
    for (const QList<QVariant>& state : states)
        said.emplace_back(state.first().value<State>(), state.at(1).toString());
    EXPECT_EQ(said, (std::vector<std::pair<State, QString>>{{State::Refused, "Not authorized"},
                                                            {State::Connected, ""}}));
}

// MQTT 5 says when the access list refuses a message, where MQTT 3.1.1 would acknowledge it as
// if it went through: the refusal is logged once for its topic and reason, and the message is
// not sent again and again.
TEST(BrokerPublisherTest, MessagesTheAccessListRefusesAreNotSentAgain) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#"});
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    {
        BrokerPublisher publisher(ConnectionTo(broker, TestBroker::PublisherPassword, "jina"));
        publisher.DescribePour({{"name", "jina"}});
        publisher.Start();
        for (int i = 0; i < 3; ++i) publisher.TakeReading(Poll(5 * i, 10));
        EXPECT_TRUE(TestSubscriber::WaitUntil([&] {
            return publisher.Waiting() == 0 &&
                   !logged.filter("refuses messages to ovladani/jina/pour").isEmpty();
        }));
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(office.On("ovladani/jina/reading").empty());
    // Said once for the topic, not for each reading; the description, sent at the connection
    // outside the queue, too.
    for (const char* topic : {"ovladani/jina/reading", "ovladani/jina/pour"})
        EXPECT_EQ(logged.filter(QStringLiteral("refuses messages to %1 ").arg(topic)).size(), 1)
            << topic << "\n"
            << logged.join(u'\n').toStdString();
}

// The access list the package ships takes every topic a pour's monitor publishes: a topic it
// refused would leave the office without it (once, the description and the strength).
TEST(BrokerPublisherTest, TheShippedAccessListTakesEveryTopicAPourPublishes) {
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber office(broker, {"ovladani/#", "homeassistant/#"});
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; });
    {
        BrokerPublisher publisher(ConnectionTo(broker));
        publisher.DescribePour({{"name", "strop"}});
        publisher.WithPlan();
        publisher.TakeCommands([](const CommandMessage&) {});
        publisher.Start();
        publisher.TakeReading({.time = Start,
                               .kind = StoredReading::Kind::Status,
                               .readings = {4, 3, 5, 0},
                               .settings = Settings});
        AlarmWatch alarms(PourLimits{});
        alarms.Take({.time = Start, .readings = {4, 3, 0, 0}});
        publisher.TakeAlarms(alarms.Take(Poll(5, 4)), alarms.Raised());
        publisher.TakePlan({{"feasible", true}});
        publisher.TakeStrength({{"strength_mpa", 3.5}});
        publisher.Answer({R"({"id":"a","status":"applied"})",
                          QStringLiteral("ovladani/strop/set/result/office"), "c"});
        const std::vector<QString> topics{
            "reading", "state", "alarm",    "event",      "availability",
            "pour",    "plan",  "strength", "set/result", "set/result/office"};
        EXPECT_TRUE(TestSubscriber::WaitUntil([&] {
            return publisher.Waiting() == 0 &&
                   std::all_of(topics.begin(), topics.end(), [&](const QString& topic) {
                       return !office.On("ovladani/strop/" + topic).empty();
                   });
        })) << logged.join(u'\n').toStdString();
        QTest::qWait(200);
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.filter("refuses").isEmpty()) << logged.join(u'\n').toStdString();
}

// Connects as `user` under `clientId`, waits for the broker's answer and leaves: its reason code,
// or -1 when none came.
int ConnectAs(const TestBroker& broker, const char* user, const char* password,
              const char* clientId) {
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(clientId, true, nullptr);
    int answer = -1;
    mosquitto_user_data_set(client, &answer);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(client, user, password);
    mosquitto_connect_v5_callback_set(
        client, [](mosquitto*, void* object, int reason, int, const mosquitto_property*) {
            *static_cast<int*>(object) = reason;
        });
    if (mosquitto_connect(client, "127.0.0.1", broker.Port(), 30) == MOSQ_ERR_SUCCESS)
        for (int i = 0; i < 50 && answer < 0; ++i) mosquitto_loop(client, 100, 1);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    return answer;
}

// With the shipped settings a client's id is its user's: another user asking for the monitor's
// id, again and again, takes nothing from it; its readings go on.
TEST(BrokerPublisherTest, AnotherUserCannotTakeTheMonitorsPlace) {
    TestBroker broker(TestBroker::Access::Shipped);
    TestSubscriber office(broker, {"ovladani/strop/reading"});
    BrokerPublisher publisher(ConnectionTo(broker));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
    ASSERT_EQ(FirstState(states), State::Connected);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ConnectAs(broker, TestBroker::Viewer, TestBroker::ViewerPassword,
                            "ovladani-monitor-strop"),
                  0);
    publisher.TakeReading(Poll(0, 12));
    EXPECT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/reading").empty(); }));
    QTest::qWait(300);
    EXPECT_EQ(states.size(), 1) << states.last().at(1).toString().toStdString();
}

// Only the office's service announces a control: a site's user announcing one, for its own
// pour or another's, is refused by the shipped list, and its sensors are taken. The service
// sends its people's commands, and answers none itself.
TEST(BrokerPublisherTest, TheShippedAccessListLetsOnlyTheOfficeAnnounceAControl) {
    TestBroker broker(TestBroker::Access::Shipped);
    const QByteArray config = R"({"command_topic":"ovladani/sklep/set"})";
    const Publication site{.retain = true};
    const Publication office{.user = TestBroker::OfficeService,
                             .password = TestBroker::OfficeServicePassword,
                             .retain = true};
    const Publication officeCommand{.user = TestBroker::OfficeService,
                                    .password = TestBroker::OfficeServicePassword};
    const struct {
        const char* topic;
        const Publication& who;
        bool taken;
    } cases[] = {
        {"homeassistant/switch/ovladani_strop/set_heating_allowed/config", site, false},
        {"homeassistant/number/ovladani_strop/set_setpoint/config", site, false},
        {"homeassistant/button/ovladani_sklep/set_clock/config", site, false},
        {"homeassistant/sensor/ovladani_strop/concrete/config", site, true},
        {"homeassistant/binary_sensor/ovladani_strop/concrete_cold/config", site, true},
        {"homeassistant/switch/ovladani_strop/set_heating_allowed/config", office, true},
        {"homeassistant/select/ovladani_sklep/set_illumination/config", office, true},
        {"homeassistant/sensor/ovladani_strop/concrete/config", office, false},
        {"ovladani/strop/set", officeCommand, true},
        {"ovladani/strop/set/result/office", officeCommand, false},
        {"ovladani/strop/reading", officeCommand, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        const int reason = Publish(broker, c.topic, config, c.who);
        EXPECT_EQ(reason >= 0 && reason < 0x80, c.taken) << reason;
    }
}

}  // namespace

namespace {

BrokerConnection TlsConnectionTo(const TestBroker& broker, const QString& caFile,
                                 const QString& url = {}, const QString& client = {}) {
    BrokerSettings settings;
    settings.url = url.isEmpty() ? broker.TlsUrl() : url;
    settings.user = TestBroker::Publisher;
    settings.caFile = caFile;
    if (!client.isEmpty()) {
        settings.certFile = QStringLiteral(OVLADANI_TEST_CA_DIR "/%1.pem").arg(client);
        settings.keyFile = QStringLiteral(OVLADANI_TEST_CA_DIR "/%1.key").arg(client);
    }
    QProcessEnvironment environment;
    environment.insert(PasswordVariable, TestBroker::PublisherPassword);
    return std::get<BrokerConnection>(
        ResolveBroker(settings, "strop", Publisher::Monitor, environment));
}

TEST(BrokerPublisherTest, PublishesOverTlsToABrokerItsCaVouchesFor) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/strop/reading"});
    BrokerPublisher publisher(TlsConnectionTo(broker, TestBroker::CaFile()));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    publisher.TakeReading(Poll(0, 12));
    ASSERT_TRUE(
        TestSubscriber::WaitUntil([&] { return !office.On("ovladani/strop/reading").empty(); }));
    EXPECT_EQ(FirstState(states), State::Connected);
}

// A broker whose certificate the CA does not vouch for gets nothing, and says so.
TEST(BrokerPublisherTest, ABrokerTheCaDoesNotVouchForGetsNothing) {
    TestBroker broker;
    TestSubscriber office(broker, {"ovladani/#"});
    BrokerPublisher publisher(TlsConnectionTo(broker, TestBroker::OtherCaFile()));
    QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
    publisher.Start();
    publisher.TakeReading(Poll(0, 12));
    ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
    EXPECT_EQ(FirstState(states), State::Untrusted);
    QTest::qWait(500);
    EXPECT_TRUE(office.All().empty());
    EXPECT_EQ(publisher.Waiting(), 2u);
}

// A broker that asks for a client certificate takes the one its CA signed, and no other.
TEST(BrokerPublisherTest, ABrokerThatAsksForAClientCertificateTakesOnlyOneItsCaSigned) {
    const struct {
        const char* client;  // the certificate and key the publisher shows, if any
        bool taken;
    } cases[] = {{"client", true}, {"", false}, {"other-client", false}};
    TestBroker broker;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        TestSubscriber office(broker, {"ovladani/#"});
        BrokerPublisher publisher(
            TlsConnectionTo(broker, TestBroker::CaFile(), broker.ClientCertificateUrl(), c.client));
        QSignalSpy states(&publisher, &BrokerPublisher::StateChanged);
        publisher.Start();
        publisher.TakeReading(Poll(0, 12));
        ASSERT_TRUE(TestSubscriber::WaitUntil([&] { return !states.isEmpty(); }));
        if (c.taken) {
            EXPECT_EQ(FirstState(states), State::Connected);
            EXPECT_TRUE(TestSubscriber::WaitUntil(
                [&] { return !office.On("ovladani/strop/reading").empty(); }));
        } else {
            EXPECT_EQ(FirstState(states), State::Unreachable);
            QTest::qWait(500);
            EXPECT_TRUE(office.On("ovladani/strop/reading").empty());
            EXPECT_EQ(publisher.Waiting(), 2u);
        }
    }
}

}  // namespace
