// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimeZone>
#include <cmath>

// A pour's record as its monitor would have kept it: a status read, then a poll a minute for
// `hours`, the concrete in whole degrees, heated at a set point of 20 °C with a hysteresis of 2
// (16 A while on), losing a fifth of its lead over the air an hour and gaining 8 °C an hour from
// the heater. Then, after `hours`, lines that would ruin any plan that read them.
inline QString WritePlannedPour(const QTemporaryDir& folder, double hours,
                                const char* mode = "propose") {
    QFile record(folder.filePath("strop.csv"));
    record.open(QIODevice::WriteOnly);
    record.write(
        "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,"
        "heating_allowed,no_heat_below_c,hysteresis_c,illumination\n");
    const QDateTime start(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600));
    double concrete = 10;
    bool on = false;
    for (int minute = 0; minute <= hours * 60; ++minute) {
        const double air = 4 + 2 * std::sin(2 * M_PI * minute / (24 * 60.0));
        if (concrete < 18) on = true;
        if (concrete >= 20) on = false;
        const QString time = start.addSecs(60LL * minute).toString(Qt::ISODate);
        const int current = on ? 16 : 0;
        record.write(minute == 0 ? QStringLiteral("%1,status,%2,%3,%4,100,20,1,-15,2,3\n")
                                       .arg(time)
                                       .arg(std::lround(concrete))
                                       .arg(std::round(air * 4) / 4)
                                       .arg(current)
                                       .toUtf8()
                                 : QStringLiteral("%1,poll,%2,%3,%4,,,,,,\n")
                                       .arg(time)
                                       .arg(std::lround(concrete))
                                       .arg(std::lround(air))
                                       .arg(current)
                                       .toUtf8());
        for (int step = 0; step < 10; ++step)
            concrete += (0.2 * (air - concrete) + 0.5 * current + 0.1) / 600;
    }
    for (int minute = 1; minute <= 120; ++minute)
        record.write(QStringLiteral("%1,poll,60,30,0,,,,,,\n")
                         .arg(start.addSecs(3600LL * hours + 60LL * minute).toString(Qt::ISODate))
                         .toUtf8());
    record.close();
    QFile forecast(folder.filePath("forecast.csv"));
    forecast.open(QIODevice::WriteOnly);
    forecast.write("time,ambient_c\n");
    // From the air the record ends with, falling into a frost.
    for (int hour = 0; hour <= 24; ++hour)
        forecast.write(QStringLiteral("%1,%2\n")
                           .arg(start.addSecs(3600LL * (hours + hour)).toString(Qt::ISODate))
                           .arg(hour == 0 ? 3 : -3)
                           .toUtf8());
    forecast.close();
    QFile pour(folder.filePath("strop.toml"));
    pour.open(QIODevice::WriteOnly);
    pour.write(
        "[pour]\nname = \"strop\"\nplaced = 2026-12-14T18:00:00+01:00\n"
        "[strength]\npoints = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]\n"
        "[plan]\nstrength_mpa = 20\nby = 2026-12-18T08:00:00+01:00\nforecast = \"forecast.csv\"\n");
    pour.write(QStringLiteral("mode = \"%1\"\n").arg(QLatin1String(mode)).toUtf8());
    return pour.fileName();
}
