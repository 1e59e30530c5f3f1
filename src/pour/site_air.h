// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "curing/pour_file.h"
#include "plan/forecast.h"

// The site's own air through the broker: an outdoor sensor's readings on [plan] air_topic (a bare
// number, or JSON with the temperature at air_key), and a forecast on [plan] forecast_topic (a
// JSON list of {time, ambient_c}). What is fresh is used; what went stale, or came back, is said
// once, and the planner falls back to what it had before.
class SiteAir {
  public:
    // A sensor is stale after this long without a reading; a forecast once it is this old or no
    // longer covers the hour ahead.
    static constexpr qint64 SensorStaleMsecs = 15 * 60'000;
    static constexpr qint64 ForecastStaleMsecs = 24 * 3'600'000;
    // A record line for the sensor at most this far apart, and whenever it moves a tenth.
    static constexpr qint64 RecordEveryMsecs = 10 * 60'000;
    // A forecast is read at most this often: one that comes sooner waits, and a newer one takes
    // its place, so that a forecast published without pause costs one read in this time.
    static constexpr qint64 ForecastReadGapMsecs = 30'000;
    // The largest messages taken. A sensor's is a number or a short JSON object; a forecast of
    // a month at a point every quarter of an hour is some 150 kB.
    static constexpr qsizetype LargestSensorMessage = 64 * 1024;
    static constexpr qsizetype LargestForecast = 1024 * 1024;

    explicit SiteAir(const PlanSettings& settings);

    QStringList Topics() const;
    // A message on one of the topics; the one line that says why it is refused, escaped, and
    // not said again while the messages are refused alike (a sensor publishing every few
    // seconds would fill the log).
    std::optional<QString> Take(const QString& topic, const QByteArray& payload,
                                const QDateTime& now);
    // Reads the forecast that waited for its turn, once its turn has come; why it is refused,
    // as Take() says it.
    std::optional<QString> TakeWaiting(const QDateTime& now);
    // The sensor's reading while it is fresh.
    std::optional<double> AirNow(const QDateTime& now) const;
    // The broker's forecast while it is fresh; null otherwise.
    const AirForecast* Forecast(const QDateTime& now) const;
    // The sensor's air when it is due in the record: fresh, and moved or not recorded lately.
    std::optional<double> DueInRecord(const QDateTime& now);
    // What became stale or fresh again since the last call, each said once.
    QStringList Changes(const QDateTime& now);

  private:
    // Takes the message, or says why not.
    std::optional<QString> Refusal(const QString& topic, const QByteArray& payload,
                                   const QDateTime& now);
    std::optional<QString> ForecastRefusal(const QByteArray& payload, qint64 received);
    // `refused` unless it was said last.
    std::optional<QString> Said(std::optional<QString> refused);

    std::optional<QString> airTopic_;
    QString airKey_;
    std::optional<QString> forecastTopic_;
    std::optional<std::pair<qint64, double>> sensor_;  // when read, °C
    std::optional<std::pair<qint64, double>> recorded_;
    std::optional<qint64> forecastAt_;                      // when received
    std::optional<std::pair<qint64, QByteArray>> waiting_;  // a forecast not read yet
    std::optional<qint64> forecastReadAt_;
    std::optional<AirForecast> forecast_;
    std::optional<QString> refused_;  // the last refusal, until a message is taken
    bool sensorFresh_ = false;
    bool forecastFresh_ = false;
};
