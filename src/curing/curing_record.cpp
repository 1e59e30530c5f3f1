// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curing_record.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <variant>

namespace {

// time, action, concrete, ambient, current, and the six settings a status line adds.
constexpr std::size_t FieldCount = 11;
constexpr std::size_t FirstSetting = 5;
// No record comes near this; a longer line is not kept whole in memory to find that out.
constexpr std::size_t LongestLine = 1024;
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view HeaderStart = "time,action,";

std::optional<double> Number(std::string_view field) {
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 DaysFromCivil(qint64 year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
    if (at + count > text.size()) return false;
    int result = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

// The form the record writes, "2026-12-15T06:30:00+01:00", read without the cost of a
// QDateTime for every line of a month's record. Anything else is left to Qt's reading.
bool FastTime(std::string_view text, CuringRecord& record) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || !Digits(text, 0, 4, &year) ||
        !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) || !Digits(text, 11, 2, &hour) ||
        !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second))
        return false;
    static constexpr std::array<int, 12> MonthDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > MonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    int offset = 0;
    const std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offset = 0;
    } else {
        int offsetHours = 0, offsetMinutes = 0;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
            !Digits(zone, 1, 2, &offsetHours) || !Digits(zone, 4, 2, &offsetMinutes) ||
            offsetHours > 14 || offsetMinutes > 59)
            return false;
        offset = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const qint64 seconds =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second - offset;
    record.msecs = seconds * 1000;
    record.offsetSeconds = offset;
    return true;
}

bool ReadTime(std::string_view text, CuringRecord& record) {
    if (FastTime(text, record)) return true;
    const QDateTime time = QDateTime::fromString(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), Qt::ISODate);
    if (!time.isValid()) return false;
    record.msecs = time.toMSecsSinceEpoch();
    record.offsetSeconds = time.offsetFromUtc();
    return true;
}

// Splits a line at its commas; false when it has not a record's number of fields.
bool Split(std::string_view line, std::array<std::string_view, FieldCount>& fields,
           std::size_t& count) {
    count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        const std::string_view field =
            line.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (count < FieldCount) fields[count] = field;
        ++count;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return count == FieldCount;
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsAlarmId(std::string_view id) {
    return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An alarm line's readings are all there or all left out (the controller fell silent).
std::optional<QString> ParseAlarm(std::string_view action,
                                  const std::array<std::string_view, FieldCount>& fields,
                                  const CuringRecord& time, AlarmLine& alarm) {
    const bool raised = action.starts_with(AlarmRaisedPrefix);
    const std::string_view id =
        action.substr(raised ? AlarmRaisedPrefix.size() : AlarmClearedPrefix.size());
    if (!IsAlarmId(id)) return QStringLiteral("no alarm: \"%1\"").arg(Latin1(action));
    alarm.id = Latin1(id);
    alarm.raised = raised;
    alarm.timeText = time.timeText;
    alarm.msecs = time.msecs;
    alarm.offsetSeconds = time.offsetSeconds;
    alarm.moment.reset();
    if (fields[2].empty() && fields[3].empty() && fields[4].empty()) return std::nullopt;
    const auto concrete = Number(fields[2]);
    const auto ambient = Number(fields[3]);
    const auto current = Number(fields[4]);
    if (!concrete || !ambient || !current)
        return QStringLiteral("a temperature or the current is no number");
    alarm.moment = time;
    alarm.moment->concrete = *concrete;
    alarm.moment->ambient = *ambient;
    alarm.moment->current = *current;
    return std::nullopt;
}

enum class LineKind { Record, Alarm };

// What a line is, or the reason it is neither a record nor an alarm.
std::variant<LineKind, QString> Parse(std::string_view line, CuringRecord& record,
                                      AlarmLine& alarm) {
    std::array<std::string_view, FieldCount> fields;
    std::size_t count = 0;
    if (!Split(line, fields, count))
        return QStringLiteral("%1 fields where a record has %2").arg(count).arg(FieldCount);
    if (!ReadTime(fields[0], record))
        return QStringLiteral("no time: \"%1\"")
            .arg(QString::fromUtf8(fields[0].data(), static_cast<qsizetype>(fields[0].size())));
    for (std::size_t at = FirstSetting; at < FieldCount; ++at) {
        if (!fields[at].empty() && !Number(fields[at]))
            return QStringLiteral("a setting is no number");
    }
    if (fields[1].starts_with(AlarmRaisedPrefix) || fields[1].starts_with(AlarmClearedPrefix)) {
        record.timeText = Latin1(fields[0]);
        if (auto reason = ParseAlarm(fields[1], fields, record, alarm)) return *std::move(reason);
        return LineKind::Alarm;
    }
    const auto concrete = Number(fields[2]);
    const auto ambient = Number(fields[3]);
    const auto current = Number(fields[4]);
    if (!concrete || !ambient || !current)
        return QStringLiteral("a temperature or the current is no number");
    record.timeText = Latin1(fields[0]);
    record.concrete = *concrete;
    record.ambient = *ambient;
    record.current = *current;
    return LineKind::Record;
}

bool LooksBinary(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
}

}  // namespace

QDateTime CuringRecord::Time() const {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offsetSeconds);
}

QString RecordTime(const QDateTime& when) {
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QString AmbientText(std::int32_t whole, std::int32_t fraction) {
    return QStringLiteral("%1.%2").arg(whole).arg(fraction);
}

CuringRecord StatusRecord(const QDateTime& when, const ControllerReadings& readings) {
    return {.timeText = RecordTime(when),
            .msecs = when.toMSecsSinceEpoch(),
            .offsetSeconds = when.offsetFromUtc(),
            .concrete = static_cast<double>(readings.ConcreteTemperature),
            .ambient = AmbientText(readings.AmbientWhole, readings.AmbientFraction).toDouble(),
            .current = static_cast<double>(readings.LineCurrent)};
}

CuringRecord PollRecord(const QDateTime& when, const ControllerReadings& readings) {
    CuringRecord record = StatusRecord(when, readings);
    record.ambient = readings.AmbientWhole;
    return record;
}

CuringRecord RecordOf(const StoredReading& reading) {
    return reading.kind == StoredReading::Kind::Status
               ? StatusRecord(reading.time, reading.readings)
               : PollRecord(reading.time, reading.readings);
}

CuringRecordReader::CuringRecordReader(Take take, TakeAlarm takeAlarm)
    : take_(std::move(take)), takeAlarm_(std::move(takeAlarm)) {}

void CuringRecordReader::Feed(std::span<const char> bytes) {
    if (opening_.size() < 4)
        opening_.append(bytes.data(), std::min<qsizetype>(4 - opening_.size(),
                                                          static_cast<qsizetype>(bytes.size())));
    std::string_view rest(bytes.data(), bytes.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        if (!overlong_) {
            if (pending_.size() + piece.size() > LongestLine) {
                overlong_ = true;
                Notice(pending_.empty() ? piece : std::string_view(pending_));
                pending_.clear();
            } else if (end != std::string_view::npos && pending_.empty()) {
                Line(piece);
            } else {
                pending_.append(piece);
                if (end != std::string_view::npos) {
                    Line(pending_);
                    pending_.clear();
                }
            }
        }
        if (end == std::string_view::npos) break;
        if (overlong_) {
            ++number_;
            Skip(QStringLiteral("longer than any record"));
            overlong_ = false;
        }
        rest.remove_prefix(end + 1);
    }
}

void CuringRecordReader::Finish() {
    if (overlong_) {
        ++number_;
        Skip(QStringLiteral("longer than any record"));
        overlong_ = false;
    } else if (!pending_.empty()) {
        Line(pending_);
        pending_.clear();
    }
    if (reading_.records > 0 || reading_.skipped == 0) return;
    if (opening_.startsWith("\x1f\x8b"))
        reading_.look = QStringLiteral("it is compressed with gzip: unpack it first");
    else if (opening_.startsWith("PK\x03\x04"))
        reading_.look = QStringLiteral("it is a zip archive: unpack it first");
    else if (binary_ * 2 > looked_)
        reading_.look = QStringLiteral("it holds binary data, not lines of text");
    else if (semicolons_ * 2 > looked_)
        reading_.look = QStringLiteral("its fields are separated by ';', not ','");
    else if (tabs_ * 2 > looked_)
        reading_.look = QStringLiteral("its fields are separated by tabs, not ','");
    else
        reading_.look = QStringLiteral("none of its lines is a record");
}

void CuringRecordReader::Line(std::string_view line) {
    ++number_;
    if (number_ == 1 && line.starts_with(ByteOrderMark)) line.remove_prefix(ByteOrderMark.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || (number_ == 1 && line.starts_with(HeaderStart))) return;
    const std::variant<LineKind, QString> parsed = Parse(line, record_, alarm_);
    if (const QString* reason = std::get_if<QString>(&parsed)) {
        Notice(line);
        Skip(*reason);
        return;
    }
    if (std::get<LineKind>(parsed) == LineKind::Alarm) {
        ++reading_.alarms;
        if (takeAlarm_) takeAlarm_(alarm_);
        return;
    }
    ++reading_.records;
    take_(record_);
}

void CuringRecordReader::Skip(QString reason) {
    ++reading_.skipped;
    if (reading_.named.size() < RecordReading::NamedSkips)
        reading_.named.push_back({number_, std::move(reason)});
}

void CuringRecordReader::Notice(std::string_view line) {
    if (looked_ >= 1000) return;
    ++looked_;
    semicolons_ += line.find(';') != std::string_view::npos ? 1 : 0;
    tabs_ += line.find('\t') != std::string_view::npos ? 1 : 0;
    binary_ += std::any_of(line.begin(), line.end(), LooksBinary) ? 1 : 0;
}

std::optional<RecordReading> ReadCuringRecord(const QString& path,
                                              const CuringRecordReader::Take& take, QString* error,
                                              const CuringRecordReader::TakeAlarm& takeAlarm,
                                              QCryptographicHash* hash) {
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("it is a folder");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return std::nullopt;
    }
    CuringRecordReader reader(take, takeAlarm);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (got < 0) {
            *error = file.errorString();
            return std::nullopt;
        }
        if (got == 0) break;
        if (hash) hash->addData(QByteArrayView(buffer.data(), got));
        reader.Feed(std::span<const char>(buffer.data(), static_cast<std::size_t>(got)));
    }
    reader.Finish();
    return reader.Reading();
}

CuringRecordFile ParseCuringRecord(const QByteArray& text) {
    CuringRecordFile file;
    CuringRecordReader reader(
        [&file](const CuringRecord& record) { file.records.push_back(record); },
        [&file](const AlarmLine& alarm) { file.alarms.push_back(alarm); });
    reader.Feed(std::span<const char>(text.constData(), static_cast<std::size_t>(text.size())));
    reader.Finish();
    file.reading = reader.Reading();
    file.skipped = file.reading.named;
    return file;
}
