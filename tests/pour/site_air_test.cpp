// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/site_air.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

const QDateTime Start(QDate(2026, 12, 18), QTime(6, 0), QTimeZone(3600));

PlanSettings Topics(const QString& key = QStringLiteral("temperature")) {
    PlanSettings settings;
    settings.airTopic = QStringLiteral("zigbee2mqtt/venku");
    settings.airKey = key;
    settings.forecastTopic = QStringLiteral("stavba/forecast");
    return settings;
}

struct SensorCase {
    const char* what;
    const char* key;
    const char* payload;
    std::optional<double> celsius;  // none: refused
};

class SensorMessageTest : public testing::TestWithParam<SensorCase> {};

// What sensors publish: a bare number, JSON with the temperature at its key or path, as a number
// or as text; anything else is refused with one escaped line, and the air stays unknown.
TEST_P(SensorMessageTest, TakesTheTemperatureOrRefusesTheMessage) {
    const SensorCase& c = GetParam();
    SiteAir air(Topics(QString::fromLatin1(c.key)));
    const std::optional<QString> refused =
        air.Take(QStringLiteral("zigbee2mqtt/venku"), QByteArray(c.payload), Start);
    EXPECT_EQ(air.AirNow(Start), c.celsius);
    EXPECT_EQ(refused.has_value(), !c.celsius.has_value());
    if (refused) {
        EXPECT_TRUE(refused->startsWith("zigbee2mqtt/venku: ")) << refused->toStdString();
        EXPECT_FALSE(refused->contains(u'\n')) << refused->toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensorMessageTest,
    testing::Values(
        SensorCase{"a bare number", "temperature", "-7.4", -7.4},
        SensorCase{"a JSON key", "temperature", R"({"temperature": -12.25})", -12.25},
        SensorCase{"a JSON path", "state.t", R"({"state": {"t": 3.5}})", 3.5},
        SensorCase{"a number as text", "temperature", R"({"temperature": "-1.5"})", -1.5},
        SensorCase{"another key", "temperature", R"({"humidity": 80})", std::nullopt},
        SensorCase{"no air on earth", "temperature", "-99", std::nullopt},
        SensorCase{"a line end in the message", "temperature", "cold\nforged line", std::nullopt}),
    [](const testing::TestParamInfo<SensorCase>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// A reading is recorded when it moves a tenth or ten minutes have passed; a sensor silent for a
// quarter of an hour is stale, said once, and said again once it is back.
TEST(SiteAirTest, TheSensorIsRecordedWhenDueAndItsSilenceSaidOnce) {
    SiteAir air(Topics());
    EXPECT_TRUE(air.Changes(Start).isEmpty());
    air.Take(QStringLiteral("zigbee2mqtt/venku"), "-3.0", Start);
    EXPECT_EQ(air.DueInRecord(Start), -3.0);
    EXPECT_EQ(air.DueInRecord(Start.addSecs(60)), std::nullopt);
    air.Take(QStringLiteral("zigbee2mqtt/venku"), "-3.2", Start.addSecs(120));
    EXPECT_EQ(air.DueInRecord(Start.addSecs(120)), -3.2);
    EXPECT_EQ(air.DueInRecord(Start.addSecs(11 * 60)),
              std::nullopt);  // stale after 15 min: not yet
    air.Take(QStringLiteral("zigbee2mqtt/venku"), "-3.2", Start.addSecs(13 * 60));
    EXPECT_EQ(air.DueInRecord(Start.addSecs(13 * 60)), -3.2);  // ten minutes since the last

    const QStringList fresh = air.Changes(Start.addSecs(13 * 60));
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_TRUE(fresh[0].contains("reads -3.2 °C")) << fresh[0].toStdString();
    EXPECT_TRUE(air.Changes(Start.addSecs(14 * 60)).isEmpty());
    const QDateTime silent = Start.addSecs(29 * 60);
    EXPECT_EQ(air.AirNow(silent), std::nullopt);
    EXPECT_EQ(air.DueInRecord(silent), std::nullopt);
    const QStringList stale = air.Changes(silent);
    ASSERT_EQ(stale.size(), 1);
    EXPECT_TRUE(stale[0].contains("has said nothing for 15 min")) << stale[0].toStdString();
    EXPECT_TRUE(air.Changes(silent.addSecs(600)).isEmpty());
}

// A forecast of `hours` from `from`, the air `first` at its start, falling a degree an hour.
QByteArray ForecastFrom(const QDateTime& from, int hours, double first) {
    QByteArray points = "[";
    for (int hour = 0; hour <= hours; ++hour)
        points += QStringLiteral(R"(%1{"time": "%2", "ambient_c": %3})")
                      .arg(hour > 0 ? "," : "")
                      .arg(from.addSecs(3600LL * hour).toString(Qt::ISODate))
                      .arg(first - hour)
                      .toUtf8();
    return points + "]";
}

// A forecast published without pause is read once in a while: the latest that came meanwhile
// waits for its turn, is read then with the time it came, and is refused then if it is wrong.
TEST(SiteAirTest, AForecastIsReadAtMostOnceInAWhileAndTheLatestWins) {
    SiteAir air(Topics());
    const QString topic = QStringLiteral("stavba/forecast");
    // The air the forecast in use gives for the start.
    const auto airAt = [&air](const QDateTime& now) {
        return *air.Forecast(now)->At(Start.toMSecsSinceEpoch());
    };
    EXPECT_FALSE(air.Take(topic, ForecastFrom(Start, 24, 1), Start));
    EXPECT_EQ(airAt(Start), 1);
    for (int second = 1; second <= 20; ++second)
        EXPECT_FALSE(air.Take(topic, ForecastFrom(Start, 24, -second), Start.addSecs(second)));
    EXPECT_EQ(airAt(Start.addSecs(20)), 1);
    EXPECT_FALSE(air.TakeWaiting(Start.addSecs(29)));
    EXPECT_EQ(airAt(Start.addSecs(29)), 1);
    EXPECT_EQ(air.TakeWaiting(Start.addSecs(30)), std::nullopt);
    EXPECT_EQ(airAt(Start.addSecs(30)), -20);
    EXPECT_FALSE(air.TakeWaiting(Start.addSecs(90)));
    EXPECT_EQ(airAt(Start.addSecs(90)), -20);

    // Wrong, and waiting: its refusal comes when it is read.
    EXPECT_FALSE(air.Take(topic, ForecastFrom(Start, 24, -30), Start.addSecs(31)));
    EXPECT_FALSE(air.Take(topic, "[]", Start.addSecs(32)));
    const std::optional<QString> refused = air.TakeWaiting(Start.addSecs(60));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->startsWith("stavba/forecast: no forecast: ")) << refused->toStdString();
    EXPECT_EQ(airAt(Start.addSecs(60)), -20);
}

struct LargeCase {
    const char* topic;
    qsizetype bytes;
    bool taken;
};

class LargeMessageTest : public testing::TestWithParam<LargeCase> {};

// A message past its topic's largest is refused by its size alone, unread.
TEST_P(LargeMessageTest, IsRefusedBeyondItsTopicsLargest) {
    const LargeCase& c = GetParam();
    SiteAir air(Topics());
    const QString topic = QString::fromLatin1(c.topic);
    QByteArray payload = topic == u"zigbee2mqtt/venku"
                             ? QByteArray(R"({"temperature": -4.5, "note": ")")
                             : ForecastFrom(Start, 48, 1).chopped(1);
    payload += QByteArray(c.bytes - payload.size() - 2, ' ');
    payload += topic == u"zigbee2mqtt/venku" ? "\"}" : " ]";
    ASSERT_EQ(payload.size(), c.bytes);
    const std::optional<QString> refused = air.Take(topic, payload, Start);
    EXPECT_EQ(!refused, c.taken) << (refused ? refused->toStdString() : "");
    if (topic == u"zigbee2mqtt/venku")
        EXPECT_EQ(air.AirNow(Start).has_value(), c.taken);
    else
        EXPECT_EQ(air.Forecast(Start) != nullptr, c.taken);
    if (refused) EXPECT_TRUE(refused->contains("is no air")) << refused->toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, LargeMessageTest,
                         testing::Values(LargeCase{"zigbee2mqtt/venku", 64 * 1024, true},
                                         LargeCase{"zigbee2mqtt/venku", 64 * 1024 + 1, false},
                                         LargeCase{"stavba/forecast", 1024 * 1024, true},
                                         LargeCase{"stavba/forecast", 1024 * 1024 + 1, false}));

// A forecast from the broker is taken while it is younger than a day and covers the hour ahead;
// one that is no forecast is refused and the one before stays.
TEST(SiteAirTest, AForecastIsTakenWhileFreshAndAWrongOneRefused) {
    SiteAir air(Topics());
    QByteArray points = "[";
    for (int hour = 0; hour <= 6; ++hour)
        points += QStringLiteral(R"(%1{"time": "%2", "ambient_c": %3})")
                      .arg(hour > 0 ? "," : "")
                      .arg(Start.addSecs(3600LL * hour).toString(Qt::ISODate))
                      .arg(-hour)
                      .toUtf8();
    points += "]";
    EXPECT_FALSE(air.Take(QStringLiteral("stavba/forecast"), points, Start));
    const AirForecast* forecast = air.Forecast(Start);
    ASSERT_TRUE(forecast);
    EXPECT_NEAR(*forecast->At(Start.addSecs(5400).toMSecsSinceEpoch()), -1.5, 1e-9);
    const std::optional<QString> refused =
        air.Take(QStringLiteral("stavba/forecast"), R"([{"time": "nine", "ambient_c": 1}])",
                 Start.addSecs(60));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "stavba/forecast: no forecast: point 1: no time with its offset");
    // The same again is not said again, until a message has been taken.
    EXPECT_FALSE(air.Take(QStringLiteral("stavba/forecast"),
                          R"([{"time": "nine", "ambient_c": 1}])", Start.addSecs(60)));
    EXPECT_TRUE(air.Forecast(Start.addSecs(60)));
    EXPECT_EQ(air.Changes(Start.addSecs(60)).size(), 1);
    // Five hours on, the forecast ends within the hour: stale.
    EXPECT_FALSE(air.Forecast(Start.addSecs(5 * 3600 + 60)));
    const QStringList stale = air.Changes(Start.addSecs(5 * 3600 + 60));
    ASSERT_EQ(stale.size(), 1);
    EXPECT_TRUE(stale[0].contains("is stale")) << stale[0].toStdString();
}

}  // namespace
