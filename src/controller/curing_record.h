// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "controller/controller_state.h"

// The curing record as it is read back: the lines the readings log wrote, each a moment with the
// concrete and ambient temperatures and the line current, and what a site record needs of them.

struct CuringRecord {
    QString timeText;  // as the record writes it
    QDateTime time;
    double concrete = 0;  // °C
    double ambient = 0;   // °C
    double current = 0;   // A

    friend bool operator==(const CuringRecord&, const CuringRecord&) = default;
};

// Records further apart than this are not joined: the curve breaks, and the interval between
// them counts for nothing.
inline constexpr std::chrono::minutes LongestInterval{15};

// A moment as the record writes it: local time with its offset, so that a record read elsewhere
// or across a change of daylight saving time still places each line.
QString RecordTime(const QDateTime& when);

// The ambient temperature as the controller gives it, whole degrees and a fraction byte, written
// the way the record writes it ("5.25").
QString AmbientText(std::int32_t whole, std::int32_t fraction);

// What a status read or a poll stored, as a record's moment. A poll carries no ambient fraction:
// its ambient temperature is the whole degrees.
CuringRecord StatusRecord(const QDateTime& when, const ControllerReadings& readings);
CuringRecord PollRecord(const QDateTime& when, const ControllerReadings& readings);

struct SkippedLine {
    int number;  // counting from 1
    QString reason;
};

struct CuringRecordFile {
    std::vector<CuringRecord> records;  // in file order
    std::vector<SkippedLine> skipped;   // malformed lines
};

// Reads a record's text. The header line is passed over; a line with the wrong number of fields,
// a time that is no time or a number that is no number is skipped and named.
CuringRecordFile ParseCuringRecord(const QByteArray& text);

// Empty, with the reason in `error`, when the file cannot be read.
std::optional<CuringRecordFile> ReadCuringRecord(const QString& path, QString* error);

struct CuringSummary {
    int records = 0;
    QString first;
    QString last;
    double hours = 0;
    double concreteMin = 0;
    double concreteMax = 0;
    double ambientMin = 0;
    double ambientMax = 0;
    double concreteMean = 0;  // time-weighted over the counted intervals
    double below5Hours = 0;
    double temperatureTimeFactor = 0;  // °C·h above the datum
    int gaps = 0;                      // intervals not counted
    int skippedLines = 0;
};

// The datum of the maturity method's temperature-time factor, in °C.
inline constexpr double DefaultDatum = -10;

// An interval joins two consecutive records in file order and counts when it is longer than
// nothing and at most LongestInterval; its temperature is the mean of its two concrete
// temperatures. Needs at least one record. Without a counted interval the concrete mean is the
// records' plain mean.
CuringSummary Summarize(const CuringRecordFile& file, double datum = DefaultDatum);

// The summary as "key: value" lines, numbers with one decimal and a decimal point.
QStringList SummaryLines(const CuringSummary& summary);
