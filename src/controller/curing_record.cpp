// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/curing_record.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// time, action, concrete, ambient, current, and the six settings a status line adds.
constexpr qsizetype FieldCount = 11;
// The fields before this one must be filled; those from here on may be empty, as a poll line
// leaves them.
constexpr qsizetype FirstSetting = 5;

std::optional<double> Number(const QByteArray& field) {
    bool ok = false;
    const double value = field.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The reason a line is no record, or nothing.
std::optional<QString> Parse(const QByteArray& line, CuringRecord& record) {
    const QList<QByteArray> fields = line.split(',');
    // split keeps empty fields, so a poll line with its six settings blank still counts eleven.
    if (fields.size() != FieldCount)
        return QStringLiteral("%1 fields where a record has %2").arg(fields.size()).arg(FieldCount);
    // The text is kept beside the parsed time so that the summary can quote it unchanged.
    record.timeText = QString::fromUtf8(fields[0]);
    record.time = QDateTime::fromString(record.timeText, Qt::ISODate);
    if (!record.time.isValid()) return QStringLiteral("no time: \"%1\"").arg(record.timeText);
    const auto concrete = Number(fields[2]);
    const auto ambient = Number(fields[3]);
    const auto current = Number(fields[4]);
    if (!concrete || !ambient || !current)
        return QStringLiteral("a temperature or the current is no number");
    // The settings are only checked, not stored: a damaged one rejects the whole line, while an
    // empty one passes.
    for (qsizetype at = FirstSetting; at < FieldCount; ++at) {
        if (!fields[at].isEmpty() && !Number(fields[at]))
            return QStringLiteral("a setting is no number");
    }
    record.concrete = *concrete;
    record.ambient = *ambient;
    record.current = *current;
    return std::nullopt;
}

QString OneDecimal(double value) {
    // Rounding may give -0.0, which reads as a sign without a reason.
    const double rounded = std::round(value * 10) / 10;
    // For example -0.04 is scaled to -0.4 and rounds to -0.0, which compares equal to 0 and is
    // written as "0.0".
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 1);
}

}  // namespace

// Qt::ISODate writes no offset for a plain local time, so the moment is first converted to one
// with a fixed offset.
QString RecordTime(const QDateTime& when) {
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QString AmbientText(std::int32_t whole, std::int32_t fraction) {
    return QStringLiteral("%1.%2").arg(whole).arg(fraction);
}

// The ambient value goes through the written text, so it equals what reading the logged line back
// gives: whole 5 and fraction 25 become "5.25", then 5.25.
CuringRecord StatusRecord(const QDateTime& when, const ControllerReadings& readings) {
    return {.timeText = RecordTime(when),
            .time = when,
            .concrete = static_cast<double>(readings.ConcreteTemperature),
            .ambient = AmbientText(readings.AmbientWhole, readings.AmbientFraction).toDouble(),
            .current = static_cast<double>(readings.LineCurrent)};
}

// The readings may still hold the fraction of an earlier status read, so the ambient value is
// overwritten with the whole degrees, matching what LogPoll writes.
CuringRecord PollRecord(const QDateTime& when, const ControllerReadings& readings) {
    CuringRecord record = StatusRecord(when, readings);
    record.ambient = readings.AmbientWhole;
    return record;
}

CuringRecordFile ParseCuringRecord(const QByteArray& text) {
    CuringRecordFile file;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        // Counted before anything is passed over, so blank lines and the header keep the reported
        // numbers in step with the file.
        ++number;
        if (line.endsWith('\r')) line.chop(1);
        // The empty piece after the final newline is dropped here too. A header further down is
        // not passed over: it reaches Parse, which reports it as having no time.
        if (line.isEmpty() || (number == 1 && line.startsWith("time,action,"))) continue;
        CuringRecord record;
        if (const auto reason = Parse(line, record))
            file.skipped.push_back({number, *reason});
        else
            file.records.push_back(std::move(record));
    }
    return file;
}

std::optional<CuringRecordFile> ReadCuringRecord(const QString& path, QString* error) {
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("it is a folder");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return ParseCuringRecord(file.readAll());
}

CuringSummary Summarize(const CuringRecordFile& file, double datum) {
    const std::vector<CuringRecord>& records = file.records;
    CuringSummary summary;
    summary.records = static_cast<int>(records.size());
    summary.skippedLines = static_cast<int>(file.skipped.size());
    // front, back and the minimum and maximum iterators below need at least one record; without
    // any, just the skipped count is filled in and the rest stays at its defaults.
    if (records.empty()) return summary;

    summary.first = records.front().timeText;
    summary.last = records.back().timeText;
    // Milliseconds to hours, from first to last record with the gaps included: 5,400,000 ms gives
    // 1.5.
    summary.hours = static_cast<double>(records.front().time.msecsTo(records.back().time)) / 3.6e6;
    const auto [concreteMin, concreteMax] =
        std::minmax_element(records.begin(), records.end(),
                            [](const auto& a, const auto& b) { return a.concrete < b.concrete; });
    const auto [ambientMin, ambientMax] =
        std::minmax_element(records.begin(), records.end(),
                            [](const auto& a, const auto& b) { return a.ambient < b.ambient; });
    summary.concreteMin = concreteMin->concrete;
    summary.concreteMax = concreteMax->concrete;
    summary.ambientMin = ambientMin->ambient;
    summary.ambientMax = ambientMax->ambient;

    constexpr double LongestHours = LongestInterval.count() / 60.0;
    double countedHours = 0;
    double weighted = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const double hours =
            static_cast<double>(records[i - 1].time.msecsTo(records[i].time)) / 3.6e6;
        // Equal or backward times count as gaps too, while exactly 15 minutes, 0.25 hours, is
        // still joined.
        if (hours <= 0 || hours > LongestHours) {
            ++summary.gaps;
            continue;
        }
        // Concrete at 4 and then 8 over 0.25 hours gives a mean of 6, adding 1.5 to the weighted
        // sum and, with the datum at -10, 16 * 0.25 = 4 to the factor.
        const double temperature = (records[i - 1].concrete + records[i].concrete) / 2;
        countedHours += hours;
        weighted += temperature * hours;
        // The interval counts whole or not at all, judged by its mean.
        if (temperature < 5) summary.below5Hours += hours;
        // An interval colder than the datum adds nothing; it must not take away from what was
        // gathered before.
        summary.temperatureTimeFactor += std::max(0.0, temperature - datum) * hours;
    }
    // A single record, or nothing but gaps, leaves no hours to divide by.
    if (countedHours > 0) {
        summary.concreteMean = weighted / countedHours;
    } else {
        double sum = 0;
        for (const CuringRecord& record : records) sum += record.concrete;
        summary.concreteMean = sum / static_cast<double>(records.size());
    }
    return summary;
}

QStringList SummaryLines(const CuringSummary& s) {
    return {
        QStringLiteral("records: %1").arg(s.records),
        QStringLiteral("first: %1").arg(s.first),
        QStringLiteral("last: %1").arg(s.last),
        QStringLiteral("hours: %1").arg(OneDecimal(s.hours)),
        QStringLiteral("concrete_min_c: %1").arg(OneDecimal(s.concreteMin)),
        QStringLiteral("concrete_max_c: %1").arg(OneDecimal(s.concreteMax)),
        QStringLiteral("ambient_min_c: %1").arg(OneDecimal(s.ambientMin)),
        QStringLiteral("ambient_max_c: %1").arg(OneDecimal(s.ambientMax)),
        QStringLiteral("concrete_mean_c: %1").arg(OneDecimal(s.concreteMean)),
        QStringLiteral("below_5c_hours: %1").arg(OneDecimal(s.below5Hours)),
        QStringLiteral("temperature_time_factor_ch: %1").arg(OneDecimal(s.temperatureTimeFactor)),
        QStringLiteral("gaps: %1").arg(s.gaps),
        QStringLiteral("skipped_lines: %1").arg(s.skippedLines),
    };
}
