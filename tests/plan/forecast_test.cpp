// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/forecast.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// The offset in the text fixes the moment, so the result does not depend on the time zone of the
// machine running the test.
qint64 At(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

TEST(AirForecastTest, TheAirBetweenTwoPointsIsInterpolatedAndNowhereElse) {
    // The gaps between the points are one, three and ten hours, so one table tries both steps that
    // are bridged and one that is not.
    const auto read = AirForecast::Parse(
        "time,ambient_c\n"
        "2026-12-15T22:00:00+01:00,-4\n"
        "2026-12-15T23:00:00+01:00,-6\n"
        "2026-12-16T02:00:00+01:00,-9\n"
        "2026-12-16T12:00:00+01:00,-1\n",
        "f.csv");
    ASSERT_TRUE(std::holds_alternative<AirForecast>(read)) << std::get<QString>(read).toStdString();
    const AirForecast& forecast = std::get<AirForecast>(read);
    // 21:00 UTC is 22:00 at +01:00, exactly the first point: the ends belong to the forecast, and
    // offsets may differ between question and file.
    EXPECT_EQ(forecast.At(At("2026-12-15T21:00:00Z")), -4);
    EXPECT_EQ(forecast.At(At("2026-12-15T22:30:00+01:00")), -5);
    // One minute before the first point there is no value; the first temperature is not stretched
    // backwards.
    EXPECT_FALSE(forecast.At(At("2026-12-15T21:59:00+01:00")));
    // A weather service's three-hourly points cover the hours between them.
    EXPECT_EQ(forecast.At(At("2026-12-16T00:00:00+01:00")), -7);
    // Ten hours apart: more than any forecast's step, so the time between is not covered.
    EXPECT_FALSE(forecast.At(At("2026-12-16T02:01:00+01:00")));
    // Nor is the last point's temperature carried on after it.
    EXPECT_FALSE(forecast.At(At("2026-12-16T12:01:00+01:00")));
}

// A quarter of the way from 0 °C at noon to 6 °C at one is 1.5 °C.
TEST(AirForecastTest, TheAirIsInterpolatedFromTheEarlierPointToTheLater) {
    const auto read = AirForecast::Parse(
        "time,ambient_c\n2026-12-15T12:00:00+01:00,0\n2026-12-15T13:00:00+01:00,6\n", "f.csv");
    ASSERT_TRUE(std::holds_alternative<AirForecast>(read));
    EXPECT_DOUBLE_EQ(*std::get<AirForecast>(read).At(At("2026-12-15T12:15:00+01:00")), 1.5);
}

struct BadForecast {
    const char* text;
    // The whole message, including the file name given to Parse.
    const char* error;
};

class BadForecastTest : public testing::TestWithParam<BadForecast> {};

TEST_P(BadForecastTest, IsRefusedWithItsLine) {
    const auto read = AirForecast::Parse(GetParam().text, "f.csv");
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    // Decoded as UTF-8 because the expected texts hold a degree sign and an accented letter.
    EXPECT_EQ(std::get<QString>(read), QString::fromUtf8(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadForecastTest,
    testing::Values(BadForecast{"time;ambient_c\n", "f.csv:1: the header time,ambient_c is needed"},
                    BadForecast{"time,ambient_c\n2026-12-15T22:00:00,-4\n",
                                "f.csv:2: \"2026-12-15T22:00:00\" is no time with its offset"},
                    BadForecast{"time,ambient_c\n2026-12-15T22:00:00Z,warm\n",
                                "f.csv:2: \"warm\" is no air temperature (-60 to 60 °C)"},
                    BadForecast{"time,ambient_c\n2026-12-15T22:00:00Z,mráz\x1b[2J\n",
                                "f.csv:2: \"mráz\\x1b[2J\" is no air temperature (-60 to 60 °C)"},
                    BadForecast{
                        "time,ambient_c\n2026-12-15T22:00:00Z,-4\n2026-12-15T21:00:00Z,-4\n",
                        "f.csv:3: not after the line before"},
                    BadForecast{"time,ambient_c\n", "f.csv:2: no forecast after the header"}));

}  // namespace
