// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/site_air.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <utility>

#include "link/escaped.h"

namespace {

// A sensor's temperature: a bare number, or the number at `key` ("a.b") of a JSON object.
std::optional<double> Temperature(const QByteArray& payload, const QString& key) {
    bool number = false;
    const double bare = payload.trimmed().toDouble(&number);
    if (number) return bare;
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject()) return std::nullopt;
    QJsonValue value = document.object();
    // Goes one object deeper per part: with key "a.b", {"a":{"b":4.5}} gives {"b":4.5}, then 4.5.
    // A missing part or a non-object leaves the value undefined, which ends as nullopt below.
    for (const QString& part : key.split(u'.')) value = value.toObject().value(part);
    if (value.isDouble()) return value.toDouble();
    // Zigbee2MQTT and others may give it as text.
    const double text = value.toString().toDouble(&number);
    return number ? std::optional(text) : std::nullopt;
}

}  // namespace

SiteAir::SiteAir(const PlanSettings& settings)
    : airTopic_(settings.airTopic),
      airKey_(settings.airKey),
      forecastTopic_(settings.forecastTopic) {}

QStringList SiteAir::Topics() const {
    QStringList topics;
    if (airTopic_) topics << *airTopic_;
    if (forecastTopic_) topics << *forecastTopic_;
    return topics;
}

std::optional<QString> SiteAir::Take(const QString& topic, const QByteArray& payload,
                                     const QDateTime& now) {
    // An oversized forecast skips the wait and goes to Refusal(), so it never displaces a good one
    // that is waiting.
    if (forecastTopic_ && topic == *forecastTopic_ && payload.size() <= LargestForecast) {
        waiting_ = {now.toMSecsSinceEpoch(), payload};
        return TakeWaiting(now);
    }
    return Said(Refusal(topic, payload, now));
}

std::optional<QString> SiteAir::TakeWaiting(const QDateTime& now) {
    const qint64 msecs = now.toMSecsSinceEpoch();
    // With a read at 0 s, forecasts at 10 s and 20 s both wait, the second replacing the first;
    // the first call from 30 s on reads it. Nothing here starts that call, so the caller must keep
    // calling.
    if (!waiting_ || (forecastReadAt_ && msecs - *forecastReadAt_ < ForecastReadGapMsecs))
        return std::nullopt;
    // Set before parsing, so a refused forecast uses up the gap too.
    forecastReadAt_ = msecs;
    // Empties the slot, so a forecast is parsed once. Its arrival time goes along, because
    // staleness counts from arrival, not from this read.
    const auto [received, payload] = *std::exchange(waiting_, std::nullopt);
    return Said(ForecastRefusal(payload, received));
}

std::optional<QString> SiteAir::Said(std::optional<QString> refused) {
    if (!refused) {
        refused_.reset();
        return std::nullopt;
    }
    // The whole text is compared, so a refusal quoting another payload is said again.
    if (refused == refused_) return std::nullopt;
    refused_ = refused;
    return refused;
}

std::optional<QString> SiteAir::Refusal(const QString& topic, const QByteArray& payload,
                                        const QDateTime& now) {
    const bool sensor = airTopic_ && topic == *airTopic_;
    const qsizetype largest = sensor ? LargestSensorMessage : LargestForecast;
    if (payload.size() > largest)
        return QStringLiteral("%1: a message of %2 bytes is no air (at most %3)")
            .arg(Escaped(topic))
            .arg(payload.size())
            .arg(largest);
    if (sensor) {
        const std::optional<double> celsius = Temperature(payload, airKey_);
        // The finite check is needed for NaN, which compares false with both bounds and would pass
        // them.
        if (!celsius || !std::isfinite(*celsius) || *celsius < -60 || *celsius > 60)
            return QStringLiteral("%1: \"%2\" holds no air temperature (-60 to 60 °C) at \"%3\"")
                .arg(Escaped(topic), Escaped(QString::fromUtf8(payload.left(80))), airKey_);
        // Reached only by a good reading; a refused one leaves the last good value to age until
        // AirNow() drops it.
        sensor_ = {now.toMSecsSinceEpoch(), *celsius};
    }
    return std::nullopt;
}

// A refused forecast leaves the previous one and its arrival time in place, so that one stays in
// use until it goes stale.
std::optional<QString> SiteAir::ForecastRefusal(const QByteArray& payload, qint64 received) {
    std::variant<AirForecast, QString> read = AirForecast::ParseJson(payload);
    if (const QString* why = std::get_if<QString>(&read))
        return QStringLiteral("%1: no forecast: %2").arg(Escaped(*forecastTopic_), Escaped(*why));
    forecast_ = std::get<AirForecast>(std::move(read));
    forecastAt_ = received;
    return std::nullopt;
}

std::optional<double> SiteAir::AirNow(const QDateTime& now) const {
    if (!sensor_ || now.toMSecsSinceEpoch() - sensor_->first > SensorStaleMsecs)
        return std::nullopt;
    return sensor_->second;
}

const AirForecast* SiteAir::Forecast(const QDateTime& now) const {
    const qint64 msecs = now.toMSecsSinceEpoch();
    // forecastAt_ is set whenever forecast_ is, so the first test covers both. A forecast whose
    // last point is at 20:00 serves until 19:00, if it is not a day old before that.
    if (!forecast_ || msecs - *forecastAt_ > ForecastStaleMsecs ||
        *forecast_->Last() < msecs + 3'600'000)
        return nullptr;
    // Points into this object: the next forecast taken overwrites what it shows.
    return &*forecast_;
}

std::optional<double> SiteAir::DueInRecord(const QDateTime& now) {
    const std::optional<double> air = AirNow(now);
    if (!air) return std::nullopt;
    const qint64 msecs = now.toMSecsSinceEpoch();
    // Compared with the last value returned, not the last reading, so a slow drift adds up. After
    // 4.0 °C, 4.05 five minutes later is held back, 4.3 is due at once, and after ten minutes any
    // fresh value is.
    if (recorded_ && msecs - recorded_->first < RecordEveryMsecs &&
        std::abs(recorded_->second - *air) < 0.1)
        return std::nullopt;
    // Counts the value as recorded, so a caller that asks must write it.
    recorded_ = {msecs, *air};
    return air;
}

QStringList SiteAir::Changes(const QDateTime& now) {
    QStringList said;
    const bool sensor = AirNow(now).has_value();
    if (airTopic_ && sensor != sensorFresh_ && (sensor || sensor_))
        said << (sensor ? QStringLiteral("the air sensor on %1 reads %2 °C; the plan takes it")
                              .arg(Escaped(*airTopic_))
                              .arg(*AirNow(now), 0, 'f', 1)
                        : QStringLiteral("the air sensor on %1 has said nothing for %2 min; the "
                                         "plan goes on without it")
                              .arg(Escaped(*airTopic_))
                              .arg(SensorStaleMsecs / 60'000));
    // Remembered even when nothing was said, so the next call compares with this one; a lapse that
    // begins and ends between two calls goes unnoticed.
    sensorFresh_ = sensor;
    const bool forecast = Forecast(now) != nullptr;
    if (forecastTopic_ && forecast != forecastFresh_ && (forecast || forecast_))
        said << (forecast
                     ? QStringLiteral("the forecast on %1 is taken").arg(Escaped(*forecastTopic_))
                     : QStringLiteral("the forecast on %1 is stale (older than a day or "
                                      "ending within the hour); the plan goes on without it")
                           .arg(Escaped(*forecastTopic_)));
    forecastFresh_ = forecast;
    return said;
}
