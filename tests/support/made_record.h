// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <functional>

#include "curing/curing_record.h"

// A pour of known physics and the record its monitor would keep of it, for plans to be judged on
// what the concrete then does:
//
//     dT/dt = loss (Ta - T) + gain I + heat(age)
//
// switched by the controller's rule at each setting given (on below the set point less the
// hysteresis, off at it, never at or below the no-heat limit, the current following the power
// level), a status read each hour, a poll each minute in whole degrees with the air byte's "0 or
// below", and the site's sensor every ten minutes where it is given.
struct MadePhysics {
    double lossPerH = 0.075;
    double gainPerA = 0.19;
    double wholeAmps = 16;
    double voltage = 230;
    std::function<double(double hours)> air = [](double) {
        return -5.0;
    };
    // °C/h the cement gives at an age in hours (at 20 °C), at a concrete temperature.
    std::function<double(double ageHours, double celsius)> heat = [](double, double) {
        return 0.0;
    };
};

struct MadeSetting {
    int setpoint = 20;
    bool heating = true;
    int power = 100;
};

class MadeRecord {
  public:
    MadeRecord(QString path, const QDateTime& start, MadePhysics physics, double concrete,
               bool sensor = true)
        : file_(std::move(path)),
          start_(start),
          physics_(std::move(physics)),
          concrete_(concrete),
          sensor_(sensor) {
        file_.open(QIODevice::WriteOnly);
        file_.write(
            "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
            "no_heat_below_c,hysteresis_c,illumination\n");
        file_.flush();
    }

    // `hours` whole hours at `setting`, a status read at the start of each.
    void Run(int hours, const MadeSetting& setting) {
        for (int hour = 0; hour < hours; ++hour) Hour(setting);
    }

    // One hour at `setting`: its energy, kWh.
    double Hour(const MadeSetting& setting) {
        double energy = 0;
        for (int minute = 0; minute < 60; ++minute, ++minutes_) {
            const double hours = minutes_ / 60.0;
            const double air = physics_.air(hours);
            const QString time = start_.addSecs(60LL * minutes_).toString(Qt::ISODate);
            const double byte = std::max(0.0, air);
            const double amps = on_ ? physics_.wholeAmps * setting.power / 100.0 : 0;
            if (minute == 0)
                file_.write(QStringLiteral("%1,status,%2,%3,%4,%5,%6,%7,-15,2,3\n")
                                .arg(time)
                                .arg(std::lround(concrete_))
                                .arg(std::round(byte * 4) / 4)
                                .arg(std::lround(amps))
                                .arg(setting.power)
                                .arg(setting.setpoint)
                                .arg(setting.heating ? 1 : 0)
                                .toUtf8());
            else
                file_.write(QStringLiteral("%1,poll,%2,%3,%4,,,,,,\n")
                                .arg(time)
                                .arg(std::lround(concrete_))
                                .arg(std::lround(byte))
                                .arg(std::lround(amps))
                                .toUtf8());
            if (sensor_ && minutes_ % 10 == 0)
                file_.write(QStringLiteral("%1,%2,,,,,,,,,\n").arg(time, AirAction(air)).toUtf8());
            for (int second = 0; second < 60; second += 6) {
                if (!setting.heating || setting.power == 0 || air <= -15 ||
                    concrete_ >= setting.setpoint)
                    on_ = false;
                else if (concrete_ < setting.setpoint - 2)
                    on_ = true;
                const double current = on_ ? physics_.wholeAmps * setting.power / 100.0 : 0;
                const double step = 0.1 / 60;
                concrete_ += step * (physics_.lossPerH * (air - concrete_) +
                                     physics_.gainPerA * current + physics_.heat(age_, concrete_));
                age_ += step * std::exp(4030 * (1 / 293.15 - 1 / (concrete_ + 273.15)));
                energy += physics_.voltage * current * step / 1000;
                lowest_ = std::min(lowest_, concrete_);
            }
        }
        file_.flush();
        return energy;
    }

    // An act's line, as the monitor writes it beside the readings.
    void Act(const QString& action, const MadeSetting& setting) {
        file_.write(QStringLiteral("%1,%2,,,,%3,%4,%5,-15,2,3\n")
                        .arg(Now().toString(Qt::ISODate), action)
                        .arg(setting.power)
                        .arg(setting.setpoint)
                        .arg(setting.heating ? 1 : 0)
                        .toUtf8());
        file_.flush();
    }

    QDateTime Now() const { return start_.addSecs(60LL * minutes_); }
    double Concrete() const { return concrete_; }
    // The lowest concrete since the last call.
    double TakeLowest() { return std::exchange(lowest_, concrete_); }
    QString Path() const { return file_.fileName(); }

  private:
    QFile file_;
    QDateTime start_;
    MadePhysics physics_;
    double concrete_;
    bool sensor_;
    bool on_ = false;
    int minutes_ = 0;
    double age_ = 0;
    double lowest_ = 1e9;
};
