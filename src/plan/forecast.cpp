// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/forecast.h"

#include "curing/curing_record.h"
#include "plan/timed_csv.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <algorithm>
#include <cmath>

// Turns CSV text or a JSON list into points in time order, and gives the air temperature at a
// moment by linear interpolation. Read passes the file's bytes to Parse, which leaves the rows to
// ParseTimedCsv, while ParseJson checks each point itself and stops at the first bad one. Failures
// come back as text in the variant. At depends on the order of the points, because it searches by
// bisection.
std::variant<AirForecast, QString> AirForecast::Read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    // A forecast of a month at one point a minute is 2 MB; anything far larger is no forecast.
    constexpr qint64 Largest = 64LL * 1024 * 1024;
    // Checked before readAll, so an oversized file is not loaded into memory.
    if (file.size() > Largest) return QStringLiteral("%1: larger than 64 MiB").arg(path);
    return Parse(file.readAll(), path);
}

// The order of the points is not checked here: the caller must give them in rising time, or At's
// search fails.
AirForecast AirForecast::Of(std::vector<Point> points, qint64 longestStep) {
    AirForecast forecast;
    forecast.points_ = std::move(points);
    forecast.longestStep_ = longestStep;
    return forecast;
}

std::variant<AirForecast, QString> AirForecast::ParseJson(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("no JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
    if (!document.isArray()) return QStringLiteral("a JSON list of {time, ambient_c} is needed");
    AirForecast forecast;
    const QJsonArray points = document.array();
    for (qsizetype at = 0; at < points.size(); ++at) {
        // An entry that is no object becomes an empty one, and so is refused below for lacking a
        // time.
        const QJsonObject point = points[at].toObject();
        const std::optional<QDateTime> moment =
            MomentWithOffset(point.value(QStringLiteral("time")).toString());
        const QJsonValue air = point.value(QStringLiteral("ambient_c"));
        if (!moment) return QStringLiteral("point %1: no time with its offset").arg(at + 1);
        // A number in quotes is refused; -60 and 60 themselves pass.
        if (!air.isDouble() || air.toDouble() < -60 || air.toDouble() > 60)
            return QStringLiteral("point %1: no air temperature (-60 to 60 °C)").arg(at + 1);
        const qint64 msecs = moment->toMSecsSinceEpoch();
        // Compared as UTC milliseconds, so 12:00+02:00 after 10:00Z is refused as the same moment.
        // Strictly rising times also keep At from dividing by zero.
        if (!forecast.points_.empty() && msecs <= forecast.points_.back().msecs)
            return QStringLiteral("point %1: not after the point before").arg(at + 1);
        forecast.points_.push_back({msecs, air.toDouble()});
    }
    if (forecast.points_.empty()) return QStringLiteral("the list holds no point");
    return forecast;
}

std::variant<AirForecast, QString> AirForecast::Parse(const QByteArray& text, const QString& name) {
    const TimedCsvShape shape{.header = "time,ambient_c",
                              .value = QStringLiteral("air temperature (-60 to 60 °C)"),
                              .lowest = -60,
                              .highest = 60,
                              .noun = QStringLiteral("forecast")};
    std::variant<std::vector<TimedValue>, QString> read = ParseTimedCsv(text, name, shape);
    if (QString* why = std::get_if<QString>(&read)) return std::move(*why);
    AirForecast forecast;
    for (const TimedValue& point : std::get<std::vector<TimedValue>>(read))
        forecast.points_.push_back({point.msecs, point.value});
    return forecast;
}

std::optional<double> AirForecast::At(qint64 msecs) const {
    // The first point at or after the moment asked for.
    const auto after = std::lower_bound(points_.begin(), points_.end(), msecs,
                                        [](const Point& p, qint64 t) { return p.msecs < t; });
    if (after == points_.end()) return std::nullopt;
    // An exact hit is answered before the step is checked, so a point counts even beside a gap too
    // long to bridge.
    if (after->msecs == msecs) return after->celsius;
    if (after == points_.begin()) return std::nullopt;
    const Point& before = *(after - 1);
    // A step of exactly longestStep_ is still interpolated.
    if (after->msecs - before.msecs > longestStep_) return std::nullopt;
    // With 4 °C at 0 h and 10 °C at 3 h, 1 h gives a share of 1/3 and so 6 °C.
    const double share = static_cast<double>(msecs - before.msecs) /
                         static_cast<double>(after->msecs - before.msecs);
    return before.celsius + share * (after->celsius - before.celsius);
}
