// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller_state.h"
#include "curing/stored_reading.h"

// The curing record as it is read back: the lines the readings log wrote, each a moment with the
// concrete and ambient temperatures and the line current, and what a site record needs of them.
// A record may be far larger than memory: it is read as a stream, and everything made of it is
// built as the lines go by.

// A moment's text as the record writes it, kept in place: reading a line of a record of any size
// allocates nothing. Longer texts are no moment a record holds.
class TimeText {
  public:
    static constexpr std::size_t Capacity = 46;

    TimeText() = default;
    // Cut to the capacity; the reader never passes a longer text.
    TimeText(std::string_view text);  // NOLINT(google-explicit-constructor): a text is a time text
    TimeText(const char* text) : TimeText(std::string_view(text)) {}  // NOLINT
    TimeText(const QString& text);  // NOLINT(google-explicit-constructor)

    // Cut to the capacity, like the constructors, without clearing the rest first.
    void Assign(std::string_view text);

    std::string_view View() const { return {chars_.data(), size_}; }
    QString ToString() const;
    bool Empty() const { return size_ == 0; }

    friend bool operator==(const TimeText& a, const TimeText& b) { return a.View() == b.View(); }

  private:
    std::array<char, Capacity> chars_{};
    std::uint8_t size_ = 0;
};

struct CuringRecord {
    TimeText timeText;      // as the record writes it
    qint64 msecs = 0;       // the moment, in milliseconds since 1970 UTC
    int offsetSeconds = 0;  // the UTC offset the moment was written with
    double concrete = 0;    // °C
    double ambient = 0;     // °C
    double current = 0;     // A
    StoredReading::Kind kind = StoredReading::Kind::Poll;
    // The settings a status line carried, as the controller holds them.
    std::optional<ControllerSettings> settings;

    // The moment with the offset it was written with.
    QDateTime Time() const;

    friend bool operator==(const CuringRecord&, const CuringRecord&) = default;
};

// A line whose action holds a ':' is an event the programs noted beside the readings: never a
// reading and never a malformed line. Alarms are such events, and are read; the others are
// counted and passed over.
//
// A line that marks an alarm raised or cleared: its action is "alarm-raised:<id>" or
// "alarm-cleared:<id>", and the concrete, ambient and current columns hold the readings of the
// moment, or nothing when there were none (a controller that fell silent). It is neither a
// record nor a malformed line.
inline constexpr std::string_view AlarmRaisedPrefix = "alarm-raised:";
inline constexpr std::string_view AlarmClearedPrefix = "alarm-cleared:";
// "alarm-acknowledged:<id>?by=<name>": a person has the alarm in hand. An event, as the record's
// readers have always taken it: the alarm stays raised until it clears.
inline constexpr std::string_view AlarmAcknowledgedPrefix = "alarm-acknowledged:";
// An alarm's id as its line may hold it: lower-case letters, digits and '-', at most 40.
bool IsAlarmId(std::string_view id);
// "gap:disk:<n>": n readings were dropped while the disk took no lines (alarms were held and
// written after, with their own times).
inline constexpr std::string_view DiskGapPrefix = "gap:disk:";

// "air:<°C>": the site's own air as an outdoor sensor read it through the broker, signed, with a
// tenth: "air:-7.4". An event to every reader that knows no such line, so a record that holds them
// stays readable by the programs before them; the planner and the chart take it.
inline constexpr std::string_view AirPrefix = "air:";
QString AirAction(double celsius);

// "plan:applied", "plan:proposed", "plan:suspended", "plan:failed", "plan:protected": what the
// heating plan did or met; "remote:applied", "remote:forced", "remote:refused", "remote:failed":
// what became of a command from the office. Each with the set point and heating allowed its line
// carries.
inline constexpr std::string_view PlanPrefix = "plan:";
inline constexpr std::string_view RemotePrefix = "remote:";

// Not a line of the record: a change of the set point or of heating allowed that the status reads
// show and no act of the plan or the office made, so made at the site (in the window or on the
// controller). Listed among the acts at the status read that first shows it.
inline constexpr QLatin1StringView SiteChange("site:changed");

// What an act's line says of the command it carried out: its id and, when it was refused or
// failed, why. The action field carries them after its kind, each value percent-encoded
// ("remote:refused?id=a%2C1&reason=...") so that no comma or line end of theirs reaches the
// record; a reader that knows no details still takes the line for the event it is.
struct ActDetails {
    QString id;
    QString reason;
    QString by;  // who sent the command, as the office names its user

    friend bool operator==(const ActDetails&, const ActDetails&) = default;
};
// The reason is cut to keep the line within what the reader takes as one.
inline constexpr qsizetype LongestActReason = 400;  // bytes, encoded
QString ActAction(const QString& kind, const ActDetails& details);
// The kind of an act's action, without its details: "remote:refused".
QStringView ActKind(QStringView action);

// A line of the plan's or of the office's acts, or a change made at the site, as the report lists
// them.
struct ActLine {
    QString time;    // as the record writes it
    QString action;  // its kind, whole: "plan:applied", "remote:forced", "plan:proposed:18", ...
    std::optional<int> setpoint;
    std::optional<int> heatingAllowed;
    ActDetails details;

    friend bool operator==(const ActLine&, const ActLine&) = default;
};

struct AlarmLine {
    QString id;  // lower-case letters, digits and '-'
    bool raised = true;
    QString timeText;
    qint64 msecs = 0;
    int offsetSeconds = 0;
    std::optional<CuringRecord> moment;  // the readings of the moment, with the line's time

    friend bool operator==(const AlarmLine&, const AlarmLine&) = default;
};

// Records further apart than this are not joined: the curve breaks, and the interval between
// them counts for nothing.
inline constexpr std::chrono::minutes LongestInterval{15};
inline constexpr qint64 LongestIntervalMs =
    std::chrono::duration_cast<std::chrono::milliseconds>(LongestInterval).count();

// A moment as the record writes it: local time with its offset, so that a record read elsewhere
// or across a change of daylight saving time still places each line.
QString RecordTime(const QDateTime& when);

// A moment as ISO 8601 gives it from outside (a command, a forecast, an option): a date and a
// time with its offset or Z, seconds and their fractions optional (finer than milliseconds
// count for nothing); none for anything else, a time without its offset included.
std::optional<QDateTime> MomentWithOffset(const QString& text);

// The ambient temperature as the controller gives it, whole degrees and a fraction byte, written
// the way the record writes it ("5.25").
QString AmbientText(std::int32_t whole, std::int32_t fraction);

// What a status read or a poll stored, as a record's moment. A poll carries no ambient fraction:
// its ambient temperature is the whole degrees.
CuringRecord StatusRecord(const QDateTime& when, const ControllerReadings& readings);
CuringRecord PollRecord(const QDateTime& when, const ControllerReadings& readings);
CuringRecord RecordOf(const StoredReading& reading);

struct SkippedLine {
    qint64 number;  // counting from 1, blank lines included
    QString reason;
};

// What reading a record found besides its records.
struct RecordReading {
    // Malformed lines are named up to this many; the rest are counted.
    static constexpr std::size_t NamedSkips = 10;

    qint64 records = 0;
    qint64 alarms = 0;           // alarm lines
    qint64 events = 0;           // the other lines whose action holds a colon
    qint64 readingsDropped = 0;  // what the "gap:disk:<n>" lines say was not written
    // The alarms acknowledged since they were last raised, by id: who, and when (as written).
    std::map<QString, std::pair<QString, QString>> acknowledged;
    // The plan's and the office's acts and the site's changes, the first ActLinesKept of them.
    static constexpr std::size_t ActLinesKept = 10'000;
    std::vector<ActLine> acts;
    qint64 skipped = 0;              // malformed lines, all of them
    std::vector<SkippedLine> named;  // the first NamedSkips of them
    // When no line was a record: what the file looks like instead ("separated by ';', not
    // ','"); empty when it held no line at all but the header.
    QString look;
};

// The date and offset of the last moment read in the record's own form, with its midnight.
struct RecordDay {
    std::array<char, 10> date{};
    std::array<char, 6> zone{};
    std::size_t zoneSize = 0;
    qint64 midnight = 0;  // seconds since 1970 UTC
    int offset = 0;
    bool valid = false;
};

// Reads a record's bytes in pieces of any size and hands each record on in file order. The
// header line is passed over, and so is a UTF-8 byte-order mark before it; a line with the wrong
// number of fields, a time that is no time or a number that is no number is skipped and named.
class CuringRecordReader {
  public:
    using Take = std::function<void(const CuringRecord&)>;
    using TakeAlarm = std::function<void(const AlarmLine&)>;

    explicit CuringRecordReader(Take take, TakeAlarm takeAlarm = {});
    // A sensor's air line: its moment (ms since 1970 UTC) and °C.
    using TakeAir = std::function<void(qint64 msecs, double celsius)>;
    void OnAir(TakeAir takeAir) { takeAir_ = std::move(takeAir); }

    void Feed(std::span<const char> bytes);
    // Takes the last line, ended or not.
    void Finish();
    // Inside Take and TakeAlarm: how many of the bytes fed so far the line handed over ends at,
    // its line end included.
    qint64 LineEnd() const { return lineEnd_; }

    const RecordReading& Reading() const { return reading_; }

  private:
    void Line(std::string_view line);
    void Skip(QString reason);
    void Notice(std::string_view line);

    void TakeStatus();

    Take take_;
    TakeAlarm takeAlarm_;
    TakeAir takeAir_;
    RecordReading reading_;
    // The set point and heating allowed of the last status read, and those the acts since set.
    std::optional<std::pair<int, int>> lastStatus_;
    std::vector<std::pair<int, int>> actedSince_;
    std::string pending_;    // the start of a line whose end has not come yet
    bool overlong_ = false;  // the pending line has grown past any record's length
    qint64 number_ = 0;
    CuringRecord record_;
    AlarmLine alarm_;
    RecordDay day_;
    qint64 fed_ = 0;  // bytes fed before the piece being read
    qint64 lineEnd_ = 0;
    // What the malformed lines look like, for a file in which no line is a record.
    qint64 looked_ = 0;
    qint64 semicolons_ = 0;
    qint64 tabs_ = 0;
    qint64 binary_ = 0;
    QByteArray opening_;  // the file's first bytes
};

// Reads the file at `path` through a CuringRecordReader. Empty, with the reason in `error`, when
// the file cannot be read.
// With `sha256`, the SHA-256 of every byte read goes there too (32 bytes).
std::optional<RecordReading> ReadCuringRecord(const QString& path,
                                              const CuringRecordReader::Take& take, QString* error,
                                              const CuringRecordReader::TakeAlarm& takeAlarm = {},
                                              QByteArray* sha256 = nullptr);
// The same through a reader of the caller's, whose line ends its takers may ask for. False, with
// the reason in `error`, when the file cannot be read.
bool ReadCuringRecord(const QString& path, CuringRecordReader& reader, QString* error,
                      QByteArray* sha256 = nullptr);

// A record's text read whole, for small records and tests.
struct CuringRecordFile {
    std::vector<CuringRecord> records;  // in file order
    std::vector<AlarmLine> alarms;      // in file order
    std::vector<SkippedLine> skipped;   // the named malformed lines
    RecordReading reading;
};
CuringRecordFile ParseCuringRecord(const QByteArray& text);
