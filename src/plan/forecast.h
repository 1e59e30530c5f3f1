// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>
#include <variant>
#include <vector>

// The air at the site, as a forecast or an outdoor sensor gives it: a CSV file "time,ambient_c"
// with absolute ISO 8601 times, in order: hourly or finer, or a weather service's three- or
// six-hourly points, between which the air is interpolated. The controller's bytes carry no
// sign, so below 0 °C only such a file knows the air.
class AirForecast {
  public:
    struct Point {
        qint64 msecs;    // since 1970 UTC
        double celsius;  // °C
    };

    // The longest step between two points that still covers the time between them: a weather
    // service's coarsest usual step.
    static constexpr qint64 LongestStepMsecs = 6 * 3'600'000;

    // Points in order, between which the air is interpolated across steps of at most
    // `longestStep`: an outdoor sensor's readings, a forecast taken from the broker.
    static AirForecast Of(std::vector<Point> points, qint64 longestStep = LongestStepMsecs);
    // A forecast as the broker carries it: a JSON list of {"time": ISO 8601 with its offset,
    // "ambient_c": °C}, in order, as the file's lines.
    static std::variant<AirForecast, QString> ParseJson(const QByteArray& text);

    // The forecast in the file, or one line naming the file, the line and what is wrong.
    static std::variant<AirForecast, QString> Read(const QString& path);
    static std::variant<AirForecast, QString> Parse(const QByteArray& text, const QString& name);

    // The air at `msecs`, between the points around it; none outside the forecast or across a
    // step longer than LongestStepMsecs.
    std::optional<double> At(qint64 msecs) const;
    bool Empty() const { return points_.empty(); }
    // The last point's moment; none when empty.
    std::optional<qint64> Last() const {
        return points_.empty() ? std::nullopt : std::optional(points_.back().msecs);
    }

  private:
    std::vector<Point> points_;
    qint64 longestStep_ = LongestStepMsecs;
};
