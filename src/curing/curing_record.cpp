// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curing_record.h"

#include <QRegularExpression>

#include "curing/background_sha256.h"
#include "curing/record_columns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <variant>

namespace {

// The lead columns, the readings, and the settings a status line adds.
constexpr std::size_t FieldCount = RecordColumnCount;
constexpr std::size_t FirstSetting = FirstSettingColumn;
// No record comes near this; a longer line is not kept whole in memory to find that out.
constexpr std::size_t LongestLine = 1024;
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view HeaderStart = "time,action,";

// A line's fields, as where each starts. Left uninitialised until Split fills it: clearing a
// line's worth of views before each line cost more than finding the commas.
class Fields {
  public:
    // The length is the next field's start less this one's, less the comma. In "a,bc,d" the starts
    // are 0, 2, 5 and 7, so field 1 is two characters from offset 2, "bc". Only indexes below the
    // count Split found may be read; the starts after them are uninitialised.
    std::string_view operator[](std::size_t at) const {
        return line_.substr(starts_[at], starts_[at + 1] - starts_[at] - 1);
    }

  private:
    friend bool Split(std::string_view line, Fields& fields, std::size_t& count);

    // A view into the caller's buffer: the fields live no longer than the line's bytes.
    std::string_view line_;
    // Sixteen bits are enough because Feed passes on no line longer than LongestLine.
    std::array<std::uint16_t, FieldCount + 1> starts_;  // and past the last field's end
};

// The record's numbers are nearly all a few digits with perhaps a sign: those are read without
// the general conversion, which costs several times as much. A plain flag and an out value keep
// the hot path free of a returned optional, which the compiler spills through the stack.
bool WholeNumber(std::string_view field, double& value) {
    const bool negative = !field.empty() && field.front() == '-';
    const std::string_view digits = field.substr(negative ? 1 : 0);
    // Nine digits, at most 999999999, cannot overflow the int below. A longer number, a plus sign
    // or a decimal point returns false and is left to ReadNumber's general conversion.
    if (digits.empty() || digits.size() > 9) return false;
    int whole = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        whole = whole * 10 + (c - '0');
    }
    value = negative ? -whole : whole;
    return true;
}

// Tries the cheap path first, then trims blanks and takes decimals and exponents. `value` means
// something only when this returns true: "12x" leaves 12 behind and returns false.
bool ReadNumber(std::string_view field, double& value) {
    if (WholeNumber(field, value)) return true;
    while (!field.empty() && (field.front() == ' ' || field.front() == '\t'))
        field.remove_prefix(1);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
    // std::from_chars takes no leading plus. In "+-5" the plus stays, so the text is refused
    // instead of being read as -5.
    if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check refuses trailing text such as "12 C"; the finite check refuses "nan" and
    // "inf", which std::from_chars accepts.
    return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

// The six settings of a status line, in the controller's own terms; none unless all six are
// whole numbers.
std::optional<ControllerSettings> SettingsOf(const Fields& fields) {
    ControllerSettings settings;
    for (std::size_t at = 0; at < SettingColumns.size(); ++at) {
        double value = 0;
        // An empty field fails here too, so a line with its settings left out has none at all
        // instead of a partial set.
        if (!WholeNumber(fields[FirstSetting + at], value)) return std::nullopt;
        const SettingColumn& column = SettingColumns[at];
        // The cast is exact, since WholeNumber accepts at most nine digits and no fraction.
        settings.*column.controller = ControllerValue(column, static_cast<int>(value));
    }
    return settings;
}

// The readings of a line, all of them or none.
bool ReadReadings(const Fields& fields, CuringRecord& record) {
    // On false the record may already hold the line's first readings, so the caller must not pass
    // it on.
    for (std::size_t at = 0; at < ReadingColumns.size(); ++at)
        if (!ReadNumber(fields[FirstReadingColumn + at], record.*ReadingColumns[at].field))
            return false;
    return true;
}

// Lets ParseAlarm tell readings left out on purpose from readings that are damaged.
bool NoReadings(const Fields& fields) {
    for (std::size_t at = 0; at < ReadingColumns.size(); ++at)
        if (!fields[FirstReadingColumn + at].empty()) return false;
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 DaysFromCivil(qint64 year, unsigned month, unsigned day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the computed year and keeps it out of the month formula.
    year -= month <= 2 ? 1 : 0;
    // Years go in blocks of 400, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March. For 15 December the month counts as 9, so (153 * 9 + 2) / 5 = 275, and
    // 275 + 15 - 1 = 289.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 moves the zero from 1 March of year 0 to 1970-01-01. For 2026-12-15: 5 * 146097 +
    // 9785 - 719468 = 20802 days.
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

// False when the text is too short or holds anything but digits; `value` is written only on
// success.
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
// QDateTime for every line of a month's record. Lines come in order, so the date and offset are
// nearly always the line before's: then only the time of day is read. Anything else is left to
// Qt's reading.
bool FastTime(std::string_view text, CuringRecord& record, RecordDay& last) {
    int hour = 0, minute = 0, second = 0;
    // The length is tested first, so the fixed positions exist: 19 characters of date and time and
    // at least one of zone. Returning false here only means the slower reading gets its turn.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || !Digits(text, 11, 2, &hour) ||
        !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second) || hour > 23 ||
        minute > 59 || second > 59)
        return false;
    const std::string_view date = text.substr(0, 10);
    const std::string_view zone = text.substr(19);
    // Compared as fixed sizes, which the compiler does without a call.
    if (!last.valid || std::memcmp(date.data(), last.date.data(), last.date.size()) != 0 ||
        zone.size() != last.zoneSize ||
        std::memcmp(zone.data(), last.zone.data(), std::min(zone.size(), last.zone.size())) != 0) {
        // Reached when the date or the zone differs from the cached line. The cache is written
        // only after all checks have passed, so a bad line leaves the last good day in place.
        int year = 0, month = 0, day = 0;
        if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day))
            return false;
        // February gets 29 here; the leap test below takes the day back in common years, so
        // 1900-02-29 is refused and 2000-02-29 accepted.
        static constexpr std::array<int, 12> MonthDays{31, 29, 31, 30, 31, 30,
                                                       31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The month is checked before it indexes the table.
        if (month < 1 || month > 12 || day < 1 || day > MonthDays[month - 1] ||
            (month == 2 && day == 29 && !leap))
            return false;
        int offset = 0;
        if (zone != "Z") {
            int offsetHours = 0, offsetMinutes = 0;
            if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
                !Digits(zone, 1, 2, &offsetHours) || !Digits(zone, 4, 2, &offsetMinutes) ||
                offsetHours > 14 || offsetMinutes > 59)
                return false;
            // "+01:00" gives 3600 and "-03:30" gives -12600: the sign covers the minutes as well
            // as the hours.
            offset = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
        }
        std::copy(date.begin(), date.end(), last.date.begin());
        last.zoneSize = zone.size();
        std::copy(zone.begin(), zone.end(), last.zone.begin());
        // The UTC second at which the local day begins, hence the offset subtracted: 2026-12-15 at
        // +01:00 gives 20802 * 86400 - 3600 = 1797289200.
        last.midnight =
            DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 -
            offset;
        last.offset = offset;
        last.valid = true;
    }
    // Continuing that day, 06:30:00 adds 23400 seconds and gives 1797312600, stored as
    // milliseconds.
    record.msecs = (last.midnight + hour * 3600 + minute * 60 + second) * 1000;
    record.offsetSeconds = last.offset;
    return true;
}

// Qt's reading covers forms FastTime refuses, such as fractions of a second. It leaves the cached
// day alone, so the next ordinary line can still use it.
bool ReadTime(std::string_view text, CuringRecord& record, RecordDay& last) {
    if (FastTime(text, record, last)) return true;
    const QDateTime time = QDateTime::fromString(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), Qt::ISODate);
    if (!time.isValid()) return false;
    record.msecs = time.toMSecsSinceEpoch();
    record.offsetSeconds = time.offsetFromUtc();
    return true;
}

// Splits a line at its commas; false when it has not a record's number of fields. The fields
// are a few bytes each: sixteen bytes are looked at together where the CPU can, which finds
// their ends faster than a search call for each.
bool Split(std::string_view line, Fields& fields, std::size_t& count) {
    fields.line_ = line;
    fields.starts_[0] = 0;
    count = 0;
    // Counts fields beyond FieldCount without storing them: the array stays within bounds, and the
    // refusal can still name the real number.
    const auto field = [&](std::size_t comma) {
        ++count;
        if (count <= FieldCount) fields.starts_[count] = static_cast<std::uint16_t>(comma + 1);
    };
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i commas = _mm_set1_epi8(',');
    for (; at + 16 <= line.size(); at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + at));
        // One bit per byte, set where a comma stands. With commas at bytes 3 and 7 the lowest set
        // bit gives 3, `found &= found - 1` clears it, and the next round gives 7.
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas)));
        for (; found != 0; found &= found - 1)
            field(at + static_cast<std::size_t>(std::countr_zero(found)));
    }
#endif
    // The last bytes that do not fill sixteen, or the whole line where SSE2 is not there.
    for (; at < line.size(); ++at) {
        if (line[at] == ',') field(at);
    }
    // The line's end closes the last field as a comma would, so a line without commas counts as
    // one field.
    field(line.size());
    return count == FieldCount;
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An alarm line's readings are all there or all left out (the controller fell silent).
std::optional<QString> ParseAlarm(std::string_view action, const Fields& fields,
                                  const CuringRecord& time, AlarmLine& alarm) {
    // The caller has already matched one of the two prefixes, so not raised means cleared.
    const bool raised = action.starts_with(AlarmRaisedPrefix);
    const std::string_view id =
        action.substr(raised ? AlarmRaisedPrefix.size() : AlarmClearedPrefix.size());
    if (!IsAlarmId(id)) return QStringLiteral("no alarm: \"%1\"").arg(Latin1(action));
    alarm.id = Latin1(id);
    alarm.raised = raised;
    alarm.timeText = time.timeText.ToString();
    alarm.msecs = time.msecs;
    alarm.offsetSeconds = time.offsetSeconds;
    // The same AlarmLine is filled again for later lines, so an earlier alarm's moment must go
    // before the return below.
    alarm.moment.reset();
    if (NoReadings(fields)) return std::nullopt;
    CuringRecord moment = time;
    if (!ReadReadings(fields, moment))
        return QStringLiteral("a temperature or the current is no number");
    alarm.moment = moment;
    return std::nullopt;
}

// The kinds of line that were understood; Parse returns a text in place of a kind when the line is
// to be skipped.
enum class LineKind { Record, Alarm, Event };

// What a line is, or the reason it is neither a record nor an alarm.
// An event line's fields that its reader may want.
struct EventFields {
    std::string_view time;
    std::string_view action;
    std::string_view setpoint;
    std::string_view heatingAllowed;
};

// Tells events apart before the field count is enforced, so a note with fewer or more columns is
// still an event. `record` and `alarm` are the caller's and may be half filled when a reason comes
// back; they count only for the matching kind.
std::variant<LineKind, QString> Parse(std::string_view line, CuringRecord& record, AlarmLine& alarm,
                                      RecordDay& day, EventFields& event) {
    Fields fields;
    std::size_t count = 0;
    const bool split = Split(line, fields, count);
    // What the programs note beside the readings ("gap:disk:3", "remote:applied") is theirs:
    // never a reading, never a malformed line. An alarm's line is read, since alarms are
    // counted.
    if (count >= 2 && fields[1].find(':') != std::string_view::npos &&
        !fields[1].starts_with(AlarmRaisedPrefix) && !fields[1].starts_with(AlarmClearedPrefix)) {
        // The setting columns are read only after a full split, because in a shorter line their
        // starts were not filled in.
        event = {
            fields[0], fields[1],
            split ? fields[FieldOf(&ControllerSettings::ConcreteSetpoint)] : std::string_view(),
            split ? fields[FieldOf(&ControllerSettings::HeatingEnabled)] : std::string_view()};
        return LineKind::Event;
    }
    if (!split) return QStringLiteral("%1 fields where a record has %2").arg(count).arg(FieldCount);
    // A time longer than TimeText holds would be cut when stored, so the line is refused instead.
    if (fields[0].size() > TimeText::Capacity || !ReadTime(fields[0], record, day))
        return QStringLiteral("no time: \"%1\"")
            .arg(QString::fromUtf8(fields[0].data(), static_cast<qsizetype>(fields[0].size())));
    // Empty settings are fine, but one that is no number refuses the whole line. A decimal passes
    // here and then leaves the record without settings, since SettingsOf wants whole numbers.
    for (std::size_t at = FirstSetting; at < FieldCount; ++at) {
        double setting = 0;
        if (!fields[at].empty() && !ReadNumber(fields[at], setting))
            return QStringLiteral("a setting is no number");
    }
    if (fields[1].starts_with(AlarmRaisedPrefix) || fields[1].starts_with(AlarmClearedPrefix)) {
        // Must come before ParseAlarm, which copies the time text from the record.
        record.timeText.Assign(fields[0]);
        if (auto reason = ParseAlarm(fields[1], fields, record, alarm)) return *std::move(reason);
        return LineKind::Alarm;
    }
    if (!ReadReadings(fields, record))
        return QStringLiteral("a temperature or the current is no number");
    record.timeText.Assign(fields[0]);
    // An action other than "status" that got this far counts as a poll.
    record.kind = fields[1] == "status" ? StoredReading::Kind::Status : StoredReading::Kind::Poll;
    record.settings = SettingsOf(fields);
    return LineKind::Record;
}

// "?id=...&reason=...", as ActAction writes it; what it does not know is passed over.
ActDetails DetailsOf(std::string_view query) {
    ActDetails details;
    if (query.empty() || query.front() != '?') return details;
    query.remove_prefix(1);
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // Drops the pair and its '&'; the minimum covers the last pair, which has none.
        // "id=7&by=x" loses five characters and leaves "by=x".
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        // Decoded only after the split, so an encoded '&' or '=' inside a value does not divide
        // it. When a key is repeated, the later value stays.
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(
            pair.data() + equals + 1, static_cast<qsizetype>(pair.size() - equals - 1))));
        if (pair.substr(0, equals) == "id") details.id = value;
        if (pair.substr(0, equals) == "reason") details.reason = value;
        if (pair.substr(0, equals) == "by") details.by = value;
    }
    return details;
}

bool LooksBinary(char byte) {
    // Where char is signed, bytes from 0x80 up would compare as negative and make accented UTF-8
    // text look binary.
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x20 && byte != '\t' && byte != '\r' && byte != '\n';
}

}  // namespace

TimeText::TimeText(std::string_view text) {
    Assign(text);
}

void TimeText::Assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(std::min(text.size(), Capacity));
    std::copy_n(text.begin(), size_, chars_.begin());
}

// The temporary Latin-1 bytes last until the delegated constructor has copied them.
TimeText::TimeText(const QString& text) : TimeText(std::string_view(text.toLatin1())) {}

QString TimeText::ToString() const {
    return QString::fromLatin1(chars_.data(), size_);
}

QDateTime CuringRecord::Time() const {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offsetSeconds);
}

// Requires an explicit offset, because Qt would take a text without one as the PC's local time.
// Seconds and their fraction may be left out.
std::optional<QDateTime> MomentWithOffset(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    QString shortened = text;
    // Group 2 is the fraction with its dot. Only milliseconds are kept: ".123456" is 7 long, so
    // the 3 characters after ".123" are removed.
    if (match.capturedLength(2) > 4)
        shortened.remove(match.capturedStart(2) + 4, match.capturedLength(2) - 4);
    const QDateTime moment = QDateTime::fromString(shortened, Qt::ISODateWithMs);
    // The pattern checks digits only; a date such as 2026-02-30 gets past it and is refused here.
    if (!moment.isValid()) return std::nullopt;
    return moment;
}

// Checks the form and not the catalogue, so a record may name an alarm this program has no row
// for.
bool IsAlarmId(std::string_view id) {
    return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Builds what DetailsOf reads back. Each detail present starts with '&', and the first '&' becomes
// the '?' at the end, so it does not matter which details are missing.
QString ActAction(const QString& kind, const ActDetails& details) {
    QByteArray query;
    if (!details.id.isEmpty()) query += "&id=" + details.id.toUtf8().toPercentEncoding();
    if (!details.by.isEmpty()) query += "&by=" + details.by.toUtf8().toPercentEncoding();
    if (!details.reason.isEmpty()) {
        QString reason = details.reason;
        QByteArray encoded = reason.toUtf8().toPercentEncoding();
        while (encoded.size() > LongestActReason) {
            // The limit counts encoded bytes, and one UTF-16 unit takes at most nine of them ("…"
            // is three bytes, each written %XX). Dividing the excess by nine therefore avoids
            // cutting too much at once, and chopping at least one character keeps the loop moving:
            // 30 bytes over chops 3 and measures again.
            reason.chop(std::max<qsizetype>(1, (encoded.size() - LongestActReason) / 9));
            encoded = (reason + QStringLiteral("…")).toUtf8().toPercentEncoding();
        }
        query += "&reason=" + encoded;
    }
    // Also keeps the write to query[0] off an empty array.
    if (query.isEmpty()) return kind;
    query[0] = '?';
    return kind + QString::fromLatin1(query);
}

QStringView ActKind(QStringView action) {
    const qsizetype details = action.indexOf(u'?');
    return details < 0 ? action : action.left(details);
}

QString RecordTime(const QDateTime& when) {
    // Qt writes the offset into ISO text only for a time given by offset or in UTC; a local time
    // would be written without it.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

// A point and not the window's comma, which would end the CSV field: 12 and 5 give "12.5".
QString AmbientText(std::int32_t whole, std::int32_t fraction) {
    return QStringLiteral("%1.%2").arg(whole).arg(fraction);
}

namespace {

// The moment as its line is written.
CuringRecord MomentOf(const QDateTime& when, const ControllerReadings& readings,
                      StoredReading::Kind kind) {
    CuringRecord record{.timeText = RecordTime(when),
                        .msecs = when.toMSecsSinceEpoch(),
                        .offsetSeconds = when.offsetFromUtc(),
                        .kind = kind};
    // Each value goes through its column's text and back to a number, so a live reading is rounded
    // just as the same reading is when read from the file.
    for (const ReadingColumn& column : ReadingColumns)
        record.*column.field = column.text(readings, kind).toDouble();
    return record;
}

}  // namespace

CuringRecord StatusRecord(const QDateTime& when, const ControllerReadings& readings) {
    return MomentOf(when, readings, StoredReading::Kind::Status);
}

CuringRecord PollRecord(const QDateTime& when, const ControllerReadings& readings) {
    return MomentOf(when, readings, StoredReading::Kind::Poll);
}

CuringRecord RecordOf(const StoredReading& reading) {
    CuringRecord record = reading.kind == StoredReading::Kind::Status
                              ? StatusRecord(reading.time, reading.readings)
                              : PollRecord(reading.time, reading.readings);
    record.settings = reading.settings;
    return record;
}

QString AirAction(double celsius) {
    // Rounds to a tenth first; adding 0.0 turns a negative zero into a plain one, so -0.04 is
    // written "0.0" and not "-0.0".
    return QStringLiteral("air:%1").arg(std::round(celsius * 10) / 10 + 0.0, 0, 'f', 1);
}

// `take` must be callable, since Line calls it untested; `takeAlarm` may be empty.
CuringRecordReader::CuringRecordReader(Take take, TakeAlarm takeAlarm)
    : take_(std::move(take)), takeAlarm_(std::move(takeAlarm)) {}

// Pieces may end anywhere, even inside a line: the unfinished part waits in pending_ for the next
// call. Finish must follow the last piece, or a last line without a newline is lost.
void CuringRecordReader::Feed(std::span<const char> bytes) {
    // Gathers the file's first four bytes for Finish, even when they arrive in several pieces.
    if (opening_.size() < 4)
        opening_.append(bytes.data(), std::min<qsizetype>(4 - opening_.size(),
                                                          static_cast<qsizetype>(bytes.size())));
    std::string_view rest(bytes.data(), bytes.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view piece = rest.substr(0, end);
        if (end != std::string_view::npos)
            lineEnd_ = fed_ + (rest.data() - bytes.data()) + static_cast<qint64>(end) + 1;
        if (!overlong_) {
            // Checked before appending, so pending_ does not grow past LongestLine. From here to
            // the next newline the line's bytes are passed over.
            if (pending_.size() + piece.size() > LongestLine) {
                overlong_ = true;
                Notice(pending_.empty() ? piece : std::string_view(pending_));
                pending_.clear();
            } else if (end != std::string_view::npos && pending_.empty()) {
                // The usual case: the line lies whole in this piece and is parsed in place,
                // without a copy.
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
        // An overlong line is counted at its newline and not where it grew too long, so it takes
        // exactly one line number.
        if (overlong_) {
            ++number_;
            Skip(QStringLiteral("longer than any record"));
            overlong_ = false;
        }
        rest.remove_prefix(end + 1);
    }
    // Moved on only after the loop, because lineEnd_ adds positions within this piece to it: with
    // 1000 bytes fed before, a newline at byte 20 gives 1021.
    fed_ += static_cast<qint64>(bytes.size());
}

void CuringRecordReader::Finish() {
    if (overlong_) {
        ++number_;
        Skip(QStringLiteral("longer than any record"));
        overlong_ = false;
    } else if (!pending_.empty()) {
        lineEnd_ = fed_;
        Line(pending_);
        pending_.clear();
    }
    // The guess at the file's nature is made only when lines were refused and none was a record;
    // an empty file or a bare header gets none.
    if (reading_.records > 0 || reading_.skipped == 0) return;
    // The opening bytes are judged before the counts, since compressed data would also count as
    // binary. The counts need more than half of the lines looked at.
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
    // The mark goes before the header test, which would otherwise miss a header behind it.
    if (number_ == 1 && line.starts_with(ByteOrderMark)) line.remove_prefix(ByteOrderMark.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines and the header have taken their number but count neither as records nor as
    // skipped.
    if (line.empty() || (number_ == 1 && line.starts_with(HeaderStart))) return;
    EventFields event;
    const std::variant<LineKind, QString> parsed = Parse(line, record_, alarm_, day_, event);
    if (const QString* reason = std::get_if<QString>(&parsed)) {
        Notice(line);
        Skip(*reason);
        return;
    }
    if (std::get<LineKind>(parsed) == LineKind::Event) {
        ++reading_.events;
        const std::string_view action = event.action;
        if (action.starts_with(AirPrefix)) {
            double celsius = 0;
            CuringRecord moment;
            // The time goes into a record of its own, leaving record_ alone, while the cached day
            // is shared. An air value that is unreadable or outside -60 to 60 is passed over
            // without a reason; the line still counts as an event.
            if (takeAir_ && ReadNumber(action.substr(AirPrefix.size()), celsius) &&
                celsius >= -60 && celsius <= 60 && event.time.size() <= TimeText::Capacity &&
                ReadTime(event.time, moment, day_))
                takeAir_(moment.msecs, celsius);
        } else if (action.starts_with(AlarmAcknowledgedPrefix)) {
            const std::string_view rest = action.substr(AlarmAcknowledgedPrefix.size());
            // Cut at the '?', so what remains after the id is empty or starts with '?', as
            // DetailsOf expects. A later acknowledgement of the same alarm replaces the earlier
            // one.
            const std::string_view id = rest.substr(0, rest.find('?'));
            if (IsAlarmId(id))
                reading_.acknowledged[Latin1(id)] = {
                    DetailsOf(rest.substr(id.size())).by,
                    QString::fromUtf8(event.time.data(),
                                      static_cast<qsizetype>(event.time.size()))};
        } else if (action.starts_with(DiskGapPrefix)) {
            double dropped = 0;
            // Adds up over the file: gaps of 3 and 5 give 8.
            if (WholeNumber(action.substr(DiskGapPrefix.size()), dropped) && dropped > 0)
                reading_.readingsDropped += static_cast<qint64>(dropped);
        } else if ((action.starts_with(PlanPrefix) || action.starts_with(RemotePrefix)) &&
                   reading_.acts.size() < RecordReading::ActLinesKept) {
            const auto setting = [](std::string_view text) -> std::optional<int> {
                double value = 0;
                if (!WholeNumber(text, value)) return std::nullopt;
                return static_cast<int>(value);
            };
            const std::string_view kind = action.substr(0, action.find('?'));
            const ActLine act{
                QString::fromUtf8(event.time.data(), static_cast<qsizetype>(event.time.size())),
                QString::fromUtf8(kind.data(), static_cast<qsizetype>(kind.size())),
                setting(event.setpoint), setting(event.heatingAllowed),
                DetailsOf(action.substr(kind.size()))};
            // What the plan and the office set (not what the plan proposed, which a person may
            // take at the site).
            const bool set = kind == "plan:applied" || kind == "plan:protected" ||
                             kind == "remote:applied" || kind == "remote:forced";
            // Remembered for TakeStatus, which must not take a change made by the plan or the
            // office for one made at the site. A line lacking either setting cannot be matched and
            // is left out.
            if (set && act.setpoint && act.heatingAllowed)
                actedSince_.emplace_back(*act.setpoint, *act.heatingAllowed);
            reading_.acts.push_back(act);
        }
        return;
    }
    if (std::get<LineKind>(parsed) == LineKind::Alarm) {
        ++reading_.alarms;
        // A raising or a clearing ends what an acknowledgement said of the alarm before.
        reading_.acknowledged.erase(alarm_.id);
        if (takeAlarm_) takeAlarm_(alarm_);
        return;
    }
    ++reading_.records;
    // Only a status line with all its settings can show a change.
    if (record_.kind == StoredReading::Kind::Status && record_.settings) TakeStatus();
    // record_ is filled again for the next line, so a taker that keeps it must copy it, as
    // ParseCuringRecord does.
    take_(record_);
}

// Finds changes that no act line explains. With (20, 1) at the last status and (24, 1) now, a site
// change is noted, unless an act since then set (24, 1).
void CuringRecordReader::TakeStatus() {
    const RecordSettings read = RecordSettingsOf(*record_.settings);
    // A status without both values leaves the last status and the acts since it as they were, so
    // the next full one is compared across it.
    if (!read.setpoint || !read.heatingAllowed) return;
    const std::pair now{*read.setpoint, *read.heatingAllowed};
    if (lastStatus_ && now != *lastStatus_ &&
        std::ranges::find(actedSince_, now) == actedSince_.end() &&
        reading_.acts.size() < RecordReading::ActLinesKept)
        reading_.acts.push_back(
            {record_.timeText.ToString(), QString(SiteChange), now.first, now.second});
    // The first status has nothing to be compared with and only sets the starting point.
    lastStatus_ = now;
    // An act explains changes up to the next full status and no further.
    actedSince_.clear();
}

// All skips are counted, but only the first NamedSkips keep their reason, so a file of rubbish
// does not fill the memory. number_ must already stand at the skipped line.
void CuringRecordReader::Skip(QString reason) {
    ++reading_.skipped;
    if (reading_.named.size() < RecordReading::NamedSkips)
        reading_.named.push_back({number_, std::move(reason)});
}

// Samples at most the first 1000 refused lines. A line adds at most one to each counter however
// many such characters it has, so the counters compare directly with looked_.
void CuringRecordReader::Notice(std::string_view line) {
    if (looked_ >= 1000) return;
    ++looked_;
    semicolons_ += line.find(';') != std::string_view::npos ? 1 : 0;
    tabs_ += line.find('\t') != std::string_view::npos ? 1 : 0;
    binary_ += std::any_of(line.begin(), line.end(), LooksBinary) ? 1 : 0;
}

// `error` must point to a string, as it is written without a test; `sha256` may be null, and then
// no hashing thread is started. The digest is written only on success.
bool ReadCuringRecord(const QString& path, CuringRecordReader& reader, QString* error,
                      QByteArray* sha256) {
    if (QFileInfo(path).isDir()) {
        *error = QStringLiteral("it is a folder");
        return false;
    }
    QFile file(path);
    // Unbuffered, because the reads are already a megabyte each and QFile's own buffer would gain
    // nothing.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    std::optional<BackgroundSha256> hash;
    if (sha256) hash.emplace();
    // Two pieces: one is hashed while the other is read and parsed. The memory stays the same
    // for a record of any size.
    constexpr qint64 PieceSize = 1 << 20;
    std::array<std::vector<char>, 2> pieces{std::vector<char>(PieceSize),
                                            std::vector<char>(PieceSize)};
    // Alternates between the two pieces. Add waits for the piece before it, so once the second
    // piece has been added the first is free to be read into again.
    for (std::size_t at = 0;; at ^= 1) {
        std::vector<char>& piece = pieces[at];
        const qint64 got = file.read(piece.data(), PieceSize);
        if (got < 0) {
            *error = file.errorString();
            // Waits for the worker to leave the last piece: the pieces are destroyed before the
            // hash on return, and their bytes must outlast the hashing.
            if (hash) hash->Result();
            return false;
        }
        if (got == 0) break;
        const std::span<const char> bytes(piece.data(), static_cast<std::size_t>(got));
        if (hash) hash->Add(bytes);
        reader.Feed(bytes);
    }
    // Handles a last line without a newline and settles what kind of file it was, so it must come
    // before Reading is asked for.
    reader.Finish();
    if (hash) *sha256 = hash->Result();
    return true;
}

std::optional<RecordReading> ReadCuringRecord(const QString& path,
                                              const CuringRecordReader::Take& take, QString* error,
                                              const CuringRecordReader::TakeAlarm& takeAlarm,
                                              QByteArray* sha256) {
    CuringRecordReader reader(take, takeAlarm);
    // After a read error halfway, `take` has already been called for the records before it,
    // although nothing is returned.
    if (!ReadCuringRecord(path, reader, error, sha256)) return std::nullopt;
    return reader.Reading();
}

CuringRecordFile ParseCuringRecord(const QByteArray& text) {
    CuringRecordFile file;
    CuringRecordReader reader(
        [&file](const CuringRecord& record) { file.records.push_back(record); },
        [&file](const AlarmLine& alarm) { file.alarms.push_back(alarm); });
    // The whole text goes in as one piece, so complete lines are parsed without being copied.
    reader.Feed(std::span<const char>(text.constData(), static_cast<std::size_t>(text.size())));
    reader.Finish();
    file.reading = reader.Reading();
    // Holds the named skips only; the full count is in reading.skipped.
    file.skipped = file.reading.named;
    return file;
}
