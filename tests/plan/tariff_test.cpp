// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/tariff.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

qint64 At(int day, int hour, int offset = 3600) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, 30), QTimeZone(offset)).toMSecsSinceEpoch();
}

// Two rates: the low one in the distributor's local hours, across midnight, and on a weekend
// its own hours; the local day is the moment's offset's.
TEST(TariffTest, TwoRatesFollowTheLocalHoursOfWeekdaysAndWeekends) {
    const TariffSettings settings{
        .lowRate = 2, .highRate = 5, .lowHours = {{22, 6}, {13, 14}}, .weekendLowHours = {{0, 24}}};
    const Tariff tariff = std::get<Tariff>(Tariff::Of(settings));
    // Friday the 18th of December 2026, Saturday the 19th.
    EXPECT_EQ(tariff.At(At(18, 23), 3600), 2);
    EXPECT_EQ(tariff.At(At(18, 5), 3600), 2);
    EXPECT_EQ(tariff.At(At(18, 6), 3600), 5);
    EXPECT_EQ(tariff.At(At(18, 13), 3600), 2);
    EXPECT_EQ(tariff.At(At(18, 14), 3600), 5);
    EXPECT_EQ(tariff.At(At(19, 14), 3600), 2);
    // 21:30 at +01:00 is 22:30 at +02:00: the low rate there.
    EXPECT_EQ(tariff.At(At(18, 21), 7200), 2);
    EXPECT_EQ(tariff.Currency(), "CZK");
}

// Hourly prices: each holds to the next line; beyond the file the same hour of its last day;
// a file that is wrong is refused with its line.
TEST(TariffTest, HourlyPricesHoldToTheNextAndRepeatTheirLastDay) {
    QByteArray text = "time,price\n";
    for (int hour = 0; hour < 24; ++hour)
        text += QStringLiteral("2026-12-18T%1:00:00+01:00,%2\n")
                    .arg(hour, 2, 10, QChar(u'0'))
                    .arg(hour < 6 ? -0.5 : 3.0 + hour / 10.0)
                    .toUtf8();
    const Tariff tariff = std::get<Tariff>(Tariff::ParsePrices(text, QStringLiteral("p.csv")));
    EXPECT_EQ(tariff.At(At(18, 3), 3600), -0.5);
    EXPECT_DOUBLE_EQ(tariff.At(At(18, 12), 3600), 4.2);
    EXPECT_DOUBLE_EQ(tariff.At(At(20, 12), 3600), 4.2);
    EXPECT_EQ(tariff.At(At(21, 2), 3600), -0.5);

    const struct {
        const char* text;
        const char* refusal;
    } wrong[] = {
        {"time,cena\n", "p.csv:1: the header time,price is needed"},
        {"time,price\n2026-12-18T00:00:00,3\n",
         "p.csv:2: \"2026-12-18T00:00:00\" is no time with its offset"},
        {"time,price\n2026-12-18T00:00:00+01:00,levná\n",
         "p.csv:2: \"levná\" is no price of a kilowatt hour"},
        {"time,price\n2026-12-18T01:00:00+01:00,3\n2026-12-18T00:00:00+01:00,3\n",
         "p.csv:3: not after the line before"},
        {"time,price\n2026-12-18T00:00:00+01:00,3\n2026-12-18T03:00:00+01:00,3\n",
         "p.csv:3: more than an hour after the line before"},
        {"time,price\n", "p.csv:2: no price after the header"},
    };
    for (const auto& c : wrong) {
        const auto read = Tariff::ParsePrices(c.text, QStringLiteral("p.csv"));
        ASSERT_TRUE(std::holds_alternative<QString>(read)) << c.text;
        EXPECT_EQ(std::get<QString>(read).toStdString(), c.refusal);
    }
}

}  // namespace
