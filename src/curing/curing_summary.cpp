// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/curing_summary.h"

#include <algorithm>
#include <cmath>

namespace {

// Folds curing records, one by one, into running totals for the whole record and for each local
// day, and derives means and forecasts from them on a copy. Each record is paired with the one
// before it: a usable interval feeds the time-weighted figures, and one of zero, negative or too
// great length counts as a gap. Cooling and strength follow, because strength reads totals the
// interval has just raised. Alarm lines take a separate path and are paired into episodes. Asking
// for the result leaves the builder unchanged, so more records can be added afterwards.
constexpr qint64 HourMs = 3'600'000;
constexpr qint64 DayMs = 24 * HourMs;
// The rate of the last hours predicts no target further away than this.
constexpr double LongestForecastHours = 365.0 * 24;
// QDate counts Julian days, so this shifts a day number counted from 1970 onto its scale.
constexpr qint64 JulianDayOf1970 = 2'440'588;
constexpr std::size_t TracePoints = 2048;

double Hours(qint64 msecs) {
    return static_cast<double>(msecs) / static_cast<double>(HourMs);
}

// The local calendar day of a moment, by the offset it was written with, counted from 1970.
qint64 DayNumber(qint64 msecs, int offsetSeconds) {
    const qint64 local = msecs + qint64{offsetSeconds} * 1000;
    // Division truncates toward zero, so negative times are shifted to round down: -1 ms gives (-1
    // - 86400000 + 1) / 86400000 = -1. Otherwise the days on both sides of 1970 would share number
    // 0.
    return local >= 0 ? local / DayMs : (local - DayMs + 1) / DayMs;
}

QString OneDecimal(double value) {
    // Rounding may give -0.0, which reads as a sign without a reason.
    const double rounded = std::round(value * 10) / 10;
    // Negative zero compares equal to zero, so -0.04 rounds to -0.0 and prints as 0.0.
    return QString::number(rounded == 0 ? 0.0 : rounded, 'f', 1);
}

}  // namespace

// The price stays empty here, so the summary has no cost unless the caller sets one.
SummarySettings SummarySettingsOf(const Pour& pour) {
    return {.maturity = pour.maturity,
            .limits = pour.limits,
            .voltage = pour.voltage,
            .strength = pour.strength};
}

CuringSummaryBuilder::CuringSummaryBuilder(SummarySettings settings)
    : settings_(std::move(settings)) {
    if (settings_.strength) {
        curve_ = StrengthCurve::Fit(settings_.strength->points);
        // The curve and the strength part are set together. Mature and Result test only the curve
        // before they dereference the strength.
        if (curve_) {
            summary_.strength.emplace();
            summary_.strength->curve = *curve_;
            summary_.strength->target.mpa = settings_.strength->targetMpa;
            summary_.strength->strip.mpa = settings_.strength->stripMpa;
        }
    }
}

void CuringSummaryBuilder::Add(const CuringRecord& record) {
    CuringSummary& s = summary_;
    std::optional<double> counted;
    if (!previous_) {
        s.first = s.last = record.timeText.ToString();
        earliestMsecs_ = latestMsecs_ = record.msecs;
        // Seeding from the first record keeps the initial zeros out of the extremes; a record that
        // never falls below 12 degrees must not report 0.
        s.concreteMin = s.concreteMax = record.concrete;
        s.ambientMin = s.ambientMax = record.ambient;
    } else {
        const qint64 length = record.msecs - previous_->msecs;
        // Two records with the same time count as a gap too, but not as a step back of the clock.
        if (length <= 0 || length > LongestIntervalMs) {
            ++s.gaps;
            // Cooling is measured within one unbroken run. The six-hour window outlives a gap that
            // goes forward.
            lastHour_.clear();
            // A clock that went back leaves the last six hours behind as well.
            if (length < 0) {
                lastSixHours_.clear();
                StepBack(*previous_, record);
            }
        } else {
            Count(*previous_, record);
            counted = Hours(length);
        }
        s.concreteMin = std::min(s.concreteMin, record.concrete);
        s.concreteMax = std::max(s.concreteMax, record.concrete);
        s.ambientMin = std::min(s.ambientMin, record.ambient);
        s.ambientMax = std::max(s.ambientMax, record.ambient);
        // After the clock went back, the earliest record need not be the first in the file, so
        // times are compared and not positions.
        if (record.msecs < earliestMsecs_) {
            earliestMsecs_ = record.msecs;
            s.first = record.timeText.ToString();
        }
        if (record.msecs > latestMsecs_) {
            latestMsecs_ = record.msecs;
            s.last = record.timeText.ToString();
        }
    }
    // The reference points into a vector that moves when a day is inserted, so it is taken after
    // Count, which may add days itself.
    Day& day = DayOf(DayNumber(record.msecs, record.offsetSeconds));
    // Count may have created the day without a record, so its extremes are seeded by its first
    // record and not at its creation.
    if (day.records == 0) {
        day.row.concreteMin = day.row.concreteMax = record.concrete;
        day.row.ambientMin = record.ambient;
    }
    day.row.concreteMin = std::min(day.row.concreteMin, record.concrete);
    day.row.concreteMax = std::max(day.row.concreteMax, record.concrete);
    day.row.ambientMin = std::min(day.row.ambientMin, record.ambient);
    day.plainSum += record.concrete;
    ++day.records;

    ++s.records;
    plainSum_ += record.concrete;
    // Both steps run after Count, and previous_ is replaced last because the interval above needs
    // the old record.
    Cool(record, counted.value_or(0));
    Mature(record);
    previous_ = record;
}

// The caller comes here only when `to` is earlier than `from`, so `back` is positive. The count
// and the largest step still grow once the list of moments is full.
void CuringSummaryBuilder::StepBack(const CuringRecord& from, const CuringRecord& to) {
    CuringSummary& s = summary_;
    const qint64 back = from.msecs - to.msecs;
    ++s.clockBack;
    s.largestClockBackMsecs = std::max(s.largestClockBackMsecs, back);
    if (s.clockBackMoments.size() < ClockBackMomentsKept)
        s.clockBackMoments.push_back({from.timeText.ToString(), to.timeText.ToString(), back});
}

void CuringSummaryBuilder::Count(const CuringRecord& from, const CuringRecord& to) {
    CuringSummary& s = summary_;
    const double hours = Hours(to.msecs - from.msecs);
    // The interval is taken as standing at the mean of its ends: half an hour from 10 to 14
    // degrees counts as 12 degrees and adds 6 to the weighted sum.
    const double temperature = (from.concrete + to.concrete) / 2;
    const double current = (from.current + to.current) / 2;
    countedHours_ += hours;
    weighted_ += temperature * hours;
    if (temperature < 5) s.below5Hours += hours;
    if (temperature < settings_.limits.minConcrete) s.hoursBelowMin += hours;
    if (temperature > settings_.limits.maxConcrete) s.hoursAboveMax += hours;
    // Clamped for each interval, so time below the datum adds nothing and takes nothing back.
    s.temperatureTimeFactor += std::max(0.0, temperature - settings_.maturity.datum) * hours;
    // The stored temperature starts as NaN, which differs from every number, so the first interval
    // computes its factor.
    if (temperature != ageTemperature_) {
        ageTemperature_ = temperature;
        ageFactor_ = AgeFactor(temperature, settings_.maturity);
    }
    s.equivalentAgeHours += ageFactor_ * hours;
    // Volts times amperes times hours, over 1000: 230 V at 10 A for 2 h gives 4.6 kWh.
    s.energyKwh += settings_.voltage * current * hours / 1000;
    if (settings_.price)
        s.cost = s.cost.value_or(0) + settings_.voltage * current * hours / 1000 *
                                          settings_.price(from.msecs, from.offsetSeconds);

    // An interval across midnight is shared between its two days.
    const qint64 day = DayNumber(to.msecs, to.offsetSeconds);
    // The start of the later record's local day, brought back to UTC. With an offset of 3600 s,
    // day 1 starts at 86400000 - 3600000 = 82800000 ms.
    const qint64 midnight = day * DayMs - qint64{to.offsetSeconds} * 1000;
    if (from.msecs < midnight) {
        // Both shares carry the whole interval's mean values. From 23:50 to 00:10 each day gets
        // ten minutes; a record exactly at midnight gives the new day zero hours.
        AddToDay(day - 1, Hours(midnight - from.msecs), temperature, current);
        AddToDay(day, Hours(to.msecs - midnight), temperature, current);
    } else {
        AddToDay(day, hours, temperature, current);
    }
}

void CuringSummaryBuilder::AddToDay(qint64 dayNumber, double hours, double temperature,
                                    double current) {
    Day& day = DayOf(dayNumber);
    day.countedHours += hours;
    day.weighted += temperature * hours;
    if (current >= HeatingCurrent) day.row.hoursHeated += hours;
    day.row.energyKwh += settings_.voltage * current * hours / 1000;
}

CuringSummaryBuilder::Day& CuringSummaryBuilder::DayOf(qint64 dayNumber) {
    // Records come in order: the day is nearly always the last one.
    if (!days_.empty() && days_.back().number == dayNumber) return days_.back();
    // The days stay sorted by number, so the search yields either the day or the place to insert
    // it, also when the clock has gone back to an earlier day.
    const auto place =
        std::lower_bound(days_.begin(), days_.end(), dayNumber,
                         [](const Day& day, qint64 wanted) { return day.number < wanted; });
    if (place != days_.end() && place->number == dayNumber) return *place;
    Day fresh;
    fresh.number = dayNumber;
    fresh.row.day = QDate::fromJulianDay(JulianDayOf1970 + dayNumber);
    return *days_.insert(place, fresh);
}

// The concrete's loss over the hour before `record`: from the newest temperature of the run of
// counted intervals that is an hour old or older.
void CuringSummaryBuilder::Cool(const CuringRecord& record, double hours) {
    lastHour_.push_back({record.msecs, record.concrete});
    // A moment is dropped only when the next one is old enough too, so the front stays at or
    // before the mark. With records at 0, 40 and 70 minutes the mark is minute 10 and minute 0
    // stays; a loss of 3.5 degrees over 70 minutes gives 3 per hour.
    const qint64 hourAgo = record.msecs - HourMs;
    while (lastHour_.size() >= 2 && lastHour_[1].msecs <= hourAgo) lastHour_.pop_front();
    // With less than an hour since the start or the last gap there is no rate, so a short drop is
    // not scaled up to an hourly one.
    if (lastHour_.front().msecs > hourAgo) return;
    const double rate =
        (lastHour_.front().value - record.concrete) / Hours(record.msecs - lastHour_.front().msecs);
    summary_.maxCoolingPerHour = std::max(summary_.maxCoolingPerHour, rate);
    // Only the interval ending here is charged. The hours looked back on overlap, and adding them
    // whole would count the same time repeatedly.
    if (rate > settings_.limits.maxCoolingPerHour) summary_.hoursCoolingFast += hours;
}

void CuringSummaryBuilder::Mature(const CuringRecord& record) {
    if (!curve_) return;
    StrengthSummary& strength = *summary_.strength;
    strength.maturity = settings_.strength->basis == MaturityBasis::TemperatureTimeFactor
                            ? summary_.temperatureTimeFactor
                            : summary_.equivalentAgeHours;
    lastSixHours_.push_back({record.msecs, strength.maturity});
    const qint64 sixHoursAgo = record.msecs - 6 * HourMs;
    while (lastSixHours_.size() >= 2 && lastSixHours_[1].msecs <= sixHoursAgo)
        lastSixHours_.pop_front();
    const std::optional<double> now = curve_->At(strength.maturity).mpa;
    std::vector<StrengthSummary::Point>& trace = strength.trace;
    // After a step back no point is added until a record lies a full step past the last one, so
    // the trace's times keep rising.
    if (now && (trace.empty() || record.msecs - trace.back().msecs >= traceStep_)) {
        trace.push_back({record.msecs, record.offsetSeconds, *now});
        if (trace.size() > TracePoints) {
            // Every second point is kept: 2049 become 1025, the first and the newest among them.
            // The doubled step matches the new spacing.
            std::vector<StrengthSummary::Point> coarser;
            for (std::size_t i = 0; i < trace.size(); i += 2) coarser.push_back(trace[i]);
            trace = std::move(coarser);
            traceStep_ *= 2;
        }
    }
    // A target is marked once, at the first record that meets it; later records do not move that
    // time.
    for (StrengthSummary::Target* target : {&strength.target, &strength.strip})
        if (target->mpa && !target->reached && now && *now >= *target->mpa)
            target->reached = record.timeText.ToString();
}

void CuringSummaryBuilder::AddAlarm(const AlarmLine& alarm) {
    if (alarm.raised) {
        ++summary_.alarms;
        summary_.episodes.push_back({alarm.id, alarm.timeText, std::nullopt, alarm.msecs, {}});
        return;
    }
    // The search starts at the newest episode, so a clearing closes the latest open one with its
    // id. Without an open one it changes nothing.
    const auto open = std::find_if(summary_.episodes.rbegin(), summary_.episodes.rend(),
                                   [&alarm](const AlarmEpisode& episode) {
                                       return episode.id == alarm.id && !episode.cleared;
                                   });
    if (open == summary_.episodes.rend()) return;
    open->cleared = alarm.timeText;
    open->clearedMsecs = alarm.msecs;
}

CuringSummary CuringSummaryBuilder::Result(qint64 skippedLines) const {
    CuringSummary s = summary_;
    s.skippedLines = skippedLines;
    for (const Day& day : days_) {
        DayRow row = day.row;
        // A lone record between two gaps has no counted time to divide by, so the day's plain mean
        // stands in.
        if (day.countedHours > 0)
            row.concreteMean = day.weighted / day.countedHours;
        else if (day.records > 0)
            row.concreteMean = day.plainSum / static_cast<double>(day.records);
        s.days.push_back(row);
    }
    // Without a record the plain mean would divide by zero. Alarm episodes are already in the
    // copy.
    if (!previous_) return s;
    s.hours = countedHours_;
    s.concreteMean =
        countedHours_ > 0 ? weighted_ / countedHours_ : plainSum_ / static_cast<double>(s.records);
    if (!curve_) return s;
    StrengthSummary& strength = *s.strength;
    strength.now = curve_->At(strength.maturity);
    // The rate of the last 6 hours, or of the whole record when it is shorter.
    const Moment& since = lastSixHours_.front();
    const double span = Hours(previous_->msecs - since.msecs);
    const double rate = span > 0 ? (strength.maturity - since.value) / span : 0;
    for (StrengthSummary::Target* target : {&strength.target, &strength.strip}) {
        if (!target->mpa || target->reached || rate <= 0) continue;
        const std::optional<double> needed = curve_->MaturityFor(*target->mpa);
        if (!needed) continue;
        // At maturity 600, with 900 needed and a rate of 25 an hour, the target is 12 hours away.
        const double hours = (*needed - strength.maturity) / rate;
        // Tested before the conversion to whole milliseconds, so a tiny rate cannot overflow it.
        if (hours > LongestForecastHours) continue;
        // Counted from the last record added, not from the present time.
        target->expected = RecordTime(previous_->Time().addMSecs(
            static_cast<qint64>(std::llround(hours * static_cast<double>(HourMs)))));
    }
    return s;
}

CuringSummary Summarize(const CuringRecordFile& file, const SummarySettings& settings) {
    CuringSummaryBuilder builder(settings);
    // Records and alarms touch separate figures, so either loop could go first; within each list
    // the order matters.
    for (const CuringRecord& record : file.records) builder.Add(record);
    for (const AlarmLine& alarm : file.alarms) builder.AddAlarm(alarm);
    return builder.Result(file.reading.skipped);
}

QStringList SummaryLines(const CuringSummary& s) {
    // The largest step back is rounded up to whole seconds, so 1 ms reads as 1 s: (1 + 999) /
    // 1000.
    QStringList lines{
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
        QStringLiteral("equivalent_age_h: %1").arg(OneDecimal(s.equivalentAgeHours)),
        QStringLiteral("hours_below_min: %1").arg(OneDecimal(s.hoursBelowMin)),
        QStringLiteral("max_cooling_c_per_h: %1").arg(OneDecimal(s.maxCoolingPerHour)),
        QStringLiteral("energy_kwh: %1").arg(OneDecimal(s.energyKwh)),
        QStringLiteral("alarms: %1").arg(s.alarms),
        QStringLiteral("readings_dropped: %1").arg(s.readingsDropped),
        s.clockBack == 0 ? QStringLiteral("clock_back: 0")
                         : QStringLiteral("clock_back: %1, largest %2 s")
                               .arg(s.clockBack)
                               .arg((s.largestClockBackMsecs + 999) / 1000),
        QStringLiteral("record_sha256: %1")
            .arg(s.recordSha256.isEmpty() ? QStringLiteral("-") : s.recordSha256),
    };
    // The energy line is found by building its text again, so both must keep the same wording and
    // rounding. Without a match indexOf gives -1 and the cost would land at the top.
    if (s.cost)
        lines.insert(
            lines.indexOf(QStringLiteral("energy_kwh: %1").arg(OneDecimal(s.energyKwh))) + 1,
            QStringLiteral("heating_cost: %1").arg(OneDecimal(*s.cost)));
    if (!s.strength) return lines;
    const StrengthSummary& strength = *s.strength;
    const QString none = QStringLiteral("-");
    // A dash means that no such target is set, "no" that it is set but not reached.
    const auto reached = [&none](const StrengthSummary::Target& target) {
        if (!target.mpa) return none;
        return target.reached.value_or(QStringLiteral("no"));
    };
    // The expected times show a dash for a target that is not set, already reached or without a
    // forecast.
    lines << QStringLiteral("strength_mpa: %1")
                 .arg(strength.now.mpa ? OneDecimal(*strength.now.mpa) : none)
          << QStringLiteral("beyond_calibration: %1")
                 .arg(strength.now.beyondCalibration ? QStringLiteral("yes") : QStringLiteral("no"))
          << QStringLiteral("target_reached: %1").arg(reached(strength.target))
          << QStringLiteral("strip_reached: %1").arg(reached(strength.strip))
          << QStringLiteral("target_expected: %1").arg(strength.target.expected.value_or(none))
          << QStringLiteral("strip_expected: %1").arg(strength.strip.expected.value_or(none));
    return lines;
}
