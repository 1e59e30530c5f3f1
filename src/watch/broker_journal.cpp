// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/broker_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "curing/curing_record.h"

namespace {

// Always the same length, so that each point is written over the last in place.
constexpr std::size_t PointLength = 20;

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The size goes along with the pointer because a view into a line has no terminating null; without
// it the text would run on into the next column.
QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The text must be a number to its last character: "50" gives 50, while "50x" and an empty column
// give nothing. The decimal mark is a dot whatever the locale.
std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The columns a status line adds, by their names in the record's header.
constexpr std::array<const char*, 6> SettingColumns{"power_pct",       "setpoint_c",
                                                    "heating_allowed", "no_heat_below_c",
                                                    "hysteresis_c",    "illumination"};

// Hands the single line to the record's own parser and turns what comes back into a message: an
// alarm's event if there is one, otherwise a reading, otherwise nothing. `through` is passed on
// untouched, as the point to acknowledge once this message has arrived.
std::optional<RecordMessage> MessageOf(std::string_view line, qint64 through) {
    const CuringRecordFile parsed =
        ParseCuringRecord(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
    if (!parsed.alarms.empty()) {
        const AlarmLine& alarm = parsed.alarms.front();
        return RecordMessage{RecordMessage::Kind::Event,
                             {{QStringLiteral("id"), alarm.id},
                              {QStringLiteral("event"),
                               alarm.raised ? QStringLiteral("raised") : QStringLiteral("cleared")},
                              {QStringLiteral("time"), alarm.timeText}},
                             through};
    }
    if (parsed.records.empty()) return std::nullopt;
    const CuringRecord& record = parsed.records.front();
    // The kind and the settings are taken from the line's own columns, so it is split again here.
    // Empty columns keep their place: "a,,b" gives three fields, the middle one empty.
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(
            line.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    QJsonObject payload{{QStringLiteral("time"), record.timeText.ToString()},
                        {QStringLiteral("kind"), Latin1(fields[1])},
                        {QStringLiteral("concrete_c"), record.concrete},
                        {QStringLiteral("ambient_c"), record.ambient},
                        {QStringLiteral("current_a"), record.current}};
    // Five columns come before the settings, so power_pct is field 5 and illumination field 10. A
    // line that ends sooner, or leaves a column empty, gives a payload without that key.
    for (std::size_t at = 0; at < SettingColumns.size() && 5 + at < fields.size(); ++at) {
        if (const auto value = Number(fields[5 + at]))
            payload.insert(QLatin1String(SettingColumns[at]), *value);
    }
    return RecordMessage{RecordMessage::Kind::Reading, payload, through};
}

}  // namespace

std::variant<BrokerJournal, QString> BrokerJournal::Open(const QString& recordPath,
                                                         qint64 recordEnd) {
    // The point lives beside the record, in a file that is created when missing and not truncated
    // when present, since its old content is read next.
    const QByteArray path = QFile::encodeName(recordPath + QStringLiteral(".published"));
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (descriptor < 0) return QStringLiteral("%1.published: %2").arg(recordPath, Reason(errno));
    std::array<char, PointLength + 1> text{};
    const ssize_t got = ::pread(descriptor, text.data(), PointLength, 0);
    qint64 acknowledged = recordEnd;
    // A new file gives no bytes, so `recordEnd` stands. Twenty digits with leading zeros read as a
    // plain decimal, and a point equal to `recordEnd` is accepted: nothing is left to publish.
    if (got == static_cast<ssize_t>(PointLength)) {
        qint64 point = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + PointLength, point);
        if (error == std::errc() && end == text.data() + PointLength && point <= recordEnd)
            acknowledged = point;
    }
    // Starting from -1 lets Acknowledge pass its own check even for offset 0, so the file is
    // written at once. With a record of 500 bytes and no journal yet, 500 is stored, and a start
    // at 800 bytes publishes from 500 on.
    BrokerJournal journal(descriptor, -1);
    journal.Acknowledge(acknowledged);
    return journal;
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object. Open needs this to return the journal inside a variant.
BrokerJournal::BrokerJournal(BrokerJournal&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), acknowledged_(other.acknowledged_) {}

BrokerJournal::~BrokerJournal() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// Not synced: after a power cut the broker may get a few readings twice, which its consumers
// drop by their time; nothing is lost.
void BrokerJournal::Acknowledge(qint64 through) {
    // The point moves forward only, so an acknowledgement that comes late or twice cannot cause
    // lines to be published again.
    if (through <= acknowledged_) return;
    acknowledged_ = through;
    // Room for 20 digits, the newline and the terminating null; the null is not written to the
    // file.
    std::array<char, PointLength + 2> text{};
    std::snprintf(text.data(), text.size(), "%020lld\n", static_cast<long long>(through));
    [[maybe_unused]] const ssize_t written = ::pwrite(descriptor_, text.data(), PointLength + 1, 0);
}

// `from` is expected at the start of a line, as the `through` of an earlier message is. An empty
// or reversed range gives an empty list without opening the record.
std::optional<std::vector<RecordMessage>> RecordMessages(const QString& recordPath, qint64 from,
                                                         qint64 to, QString* error) {
    std::vector<RecordMessage> messages;
    if (to <= from) return messages;
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray text = file.read(to - from);
    qint64 at = 0;
    while (at < text.size()) {
        // A last line without a newline ends where the text ends. Its `through` would then fall
        // one byte past the range, which is why it is capped at `to`. For a whole line of 3
        // characters at `from` 100, it is 104.
        qint64 end = text.indexOf('\n', at);
        if (end < 0) end = text.size();
        std::string_view line(text.constData() + at, static_cast<std::size_t>(end - at));
        // The carriage return is dropped from the text alone; `end` still counts it, so the
        // offsets stay those of the file.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("time,action,"))
            if (auto message = MessageOf(line, std::min(to, from + end + 1)))
                messages.push_back(*message);
        at = end + 1;
    }
    return messages;
}
