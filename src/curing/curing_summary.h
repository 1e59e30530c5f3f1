// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "controller/heating_rule.h"
#include "curing/curing_record.h"
#include "curing/maturity.h"
#include "curing/pour_file.h"

// What a curing record says as figures: for the site's report, its summary lines and the
// questions a site asks of it (is it cold, is it cured, what did the heating cost).

// What a summary is judged by: the pour file's.
struct SummarySettings {
    MaturitySettings maturity;
    PourLimits limits;
    double voltage = DefaultVoltage;  // V, for the estimate of the heating's energy
    std::optional<StrengthSettings> strength;
    // A kilowatt hour's price at a moment (ms since 1970 UTC, the moment's UTC offset in s); with
    // it the summary gives the heating's cost.
    std::function<double(qint64, int)> price;
};

// The pour file's settings of a summary.
SummarySettings SummarySettingsOf(const Pour& pour);

// How many moments of the clock going back a summary names; it counts the rest.
inline constexpr std::size_t ClockBackMomentsKept = 5;

// The estimate of strength and when each target was or will be reached.
struct StrengthSummary {
    StrengthCurve curve;  // the calibration's fit
    StrengthEstimate now;
    double maturity = 0;  // in the calibration's unit
    // Each target: the time it was reached (as the record writes it), or when it is expected at
    // the rate of the last 6 hours; both empty when neither is known. Empty too when the pour
    // file sets no such target.
    struct Target {
        std::optional<double> mpa;
        std::optional<QString> reached;
        std::optional<QString> expected;
    };
    Target target;
    Target strip;
    // The estimate over the record, for a chart: a point a column of a fine grid of time that
    // coarsens as the record grows, so that it stays small. The strength only grows with
    // maturity, so one point a column keeps its shape.
    struct Point {
        qint64 msecs;
        int offsetSeconds;
        double mpa;
    };
    std::vector<Point> trace;
};

// An alarm from its raising to its clearing, or to the record's end while it is raised.
struct AlarmEpisode {
    QString id;
    QString raised;                  // as the record writes it
    std::optional<QString> cleared;  // none while it is still raised
    qint64 raisedMsecs = 0;
    std::optional<qint64> clearedMsecs;
};

// One calendar day of the record, by the local time the record writes.
struct DayRow {
    QDate day;
    double concreteMin = 0;
    double concreteMax = 0;
    double concreteMean = 0;  // time-weighted over its counted intervals, else the plain mean
    double ambientMin = 0;
    double hoursHeated = 0;  // counted intervals with a mean current of HeatingCurrent or more
    double energyKwh = 0;
};

// A moment the record's time went back: the record before it and the record after it.
struct ClockStepBack {
    QString from;  // as the record writes them
    QString to;
    qint64 msecs = 0;  // how far back
};

struct CuringSummary {
    qint64 records = 0;
    QString first;     // the earliest time, as the record writes it
    QString last;      // the latest
    double hours = 0;  // the counted intervals
    double concreteMin = 0;
    double concreteMax = 0;
    double ambientMin = 0;
    double ambientMax = 0;
    double concreteMean = 0;  // time-weighted over the counted intervals
    double below5Hours = 0;
    double temperatureTimeFactor = 0;  // °C·h above the datum
    qint64 gaps = 0;                   // intervals not counted
    qint64 skippedLines = 0;
    qint64 readingsDropped = 0;  // the caller's: what the record's disk gaps say was not written
    std::vector<ActLine> acts;   // the caller's: the plan's and the office's acts in the record
    qint64 clockBack = 0;        // how often the record's time went back
    qint64 largestClockBackMsecs = 0;
    std::vector<ClockStepBack> clockBackMoments;  // the first ClockBackMomentsKept

    double equivalentAgeHours = 0;  // at the reference temperature
    double hoursBelowMin = 0;       // the concrete below the pour's minimum
    double hoursAboveMax = 0;       // the concrete above the pour's maximum
    double maxCoolingPerHour = 0;   // °C lost over the steepest hour; 0 when it never cooled
    double hoursCoolingFast = 0;    // at the end of an hour that lost more than the limit
    double energyKwh = 0;           // an estimate: voltage x current x time
    std::optional<double> cost;     // the same energy at the price of its time
    qint64 alarms = 0;              // episodes raised
    QString recordSha256;           // the caller's: the summary sees no bytes
    std::optional<StrengthSummary> strength;  // with a calibration
    std::vector<AlarmEpisode> episodes;
    std::vector<DayRow> days;
};

// Builds the summary as the records go by. An interval joins two consecutive records in file
// order and counts when it is longer than nothing and at most LongestInterval; its temperature
// is the mean of its two concrete temperatures and its current the mean of its two currents.
// Every figure made of time counts only the counted intervals. Without a counted interval the
// concrete mean is the records' plain mean.
class CuringSummaryBuilder {
  public:
    explicit CuringSummaryBuilder(SummarySettings settings = {});

    void Add(const CuringRecord& record);
    void AddAlarm(const AlarmLine& alarm);
    CuringSummary Result(qint64 skippedLines) const;

  private:
    struct Moment {
        qint64 msecs;
        double value;
    };
    struct Day {
        qint64 number = 0;  // days since 1970-01-01 in the record's own offset
        DayRow row;
        double countedHours = 0;
        double weighted = 0;
        double plainSum = 0;
        qint64 records = 0;
    };

    void Count(const CuringRecord& from, const CuringRecord& to);
    void StepBack(const CuringRecord& from, const CuringRecord& to);
    void Cool(const CuringRecord& record, double hours);
    void Mature(const CuringRecord& record);
    Day& DayOf(qint64 dayNumber);
    void AddToDay(qint64 dayNumber, double hours, double temperature, double current);

    SummarySettings settings_;
    std::optional<StrengthCurve> curve_;
    CuringSummary summary_;
    std::optional<CuringRecord> previous_;
    // The age factor of the last interval's temperature: the record's temperatures repeat, and
    // the factor costs an exponential.
    double ageTemperature_ = std::numeric_limits<double>::quiet_NaN();
    double ageFactor_ = 0;
    qint64 earliestMsecs_ = 0;
    qint64 latestMsecs_ = 0;
    double countedHours_ = 0;
    double weighted_ = 0;
    double plainSum_ = 0;
    std::deque<Moment> lastHour_;      // concrete temperatures of the run of counted intervals
    std::deque<Moment> lastSixHours_;  // the calibration's maturity
    qint64 traceStep_ = 60'000;        // milliseconds between the trace's points
    std::vector<Day> days_;            // in order
};

CuringSummary Summarize(const CuringRecordFile& file, const SummarySettings& settings = {});

// The summary as "key: value" lines, numbers with one decimal and a decimal point.
QStringList SummaryLines(const CuringSummary& summary);
