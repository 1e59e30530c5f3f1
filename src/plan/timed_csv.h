// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

// A file of values by time, as a site's scripts write them: a header "time,<value>", then lines
// "<ISO 8601 time with its offset>,<number>" in order. What each kind of file allows, and what
// its refusals call the value.
struct TimedCsvShape {
    QByteArray header;  // "time,ambient_c"
    QString value;      // "air temperature (-60 to 60 °C)": "\"x\" is no <value>"
    double lowest = 0;
    double highest = 0;
    QString noun;                            // "forecast": "no <noun> after the header"
    std::optional<qint64> longestStepMsecs;  // a longer step between two lines is refused
    QString longestStep;  // and said so: "more than <longestStep> after the line before"
};

struct TimedValue {
    qint64 msecs;  // since 1970 UTC
    double value;
};

// The values, or one line naming the file, the line and what is wrong.
std::variant<std::vector<TimedValue>, QString> ParseTimedCsv(const QByteArray& text,
                                                             const QString& name,
                                                             const TimedCsvShape& shape);
