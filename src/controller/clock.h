// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>

// The six values that set the controller's clock, picked as digits out of the PC's time and date
// as the locale writes them, and the texts themselves.

struct ClockFields {
    std::int32_t Minute = 0;
    std::int32_t Hour = 0;
    std::int32_t Second = 0;
    std::int32_t Month = 0;
    std::int32_t Year = 0;
    std::int32_t Day = 0;

    friend bool operator==(const ClockFields&, const ClockFields&) = default;
};

// The controller's year field does not follow the calendar: it always takes 10.
inline constexpr std::int32_t ClockYear = 10;

// A formatted time or date in single-byte Latin-1 characters, at most this long.
inline constexpr std::size_t ClockTextLength = 10;
using ClockText = std::string;

struct ClockTime {
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    std::int32_t Second = 0;
};

struct ClockDate {
    std::int32_t Day = 0;
    std::int32_t Month = 0;
};

// One character as a digit; anything else fails with a ConversionError naming it.
std::int32_t ClockDigit(char character);
ClockTime ParseClockTime(const ClockText& text);
ClockDate ParseClockDate(const ClockText& text);

// How the locale writes a time and a date.
struct ClockFormat {
    enum class Designator { None, AfterTime, BeforeTime };

    bool hourLeadingZero = false;
    QString timeSeparator = QStringLiteral(":");
    Designator designator = Designator::None;
    QString amDesignator;
    QString pmDesignator;
    QString shortDateFormat = QStringLiteral("d.M.yyyy");
    QLocale locale = QLocale::c();
};

ClockFormat SystemClockFormat();
ClockFormat ClockFormatOf(const QLocale& locale);

// The long time: the hour with or without a leading zero, two-digit minutes and seconds, joined
// by the time separator, and for a 12-hour locale its designator before or after.
QString FormatClockTime(const QTime& time, const ClockFormat& format);
QString FormatClockDate(const QDate& date, const ClockFormat& format);

ClockText ToClockText(const QString& text);

// The texts the clock set reads its digits from. They follow the patterns the digit rules were
// made for, whatever the desktop's locale: a locale's own texts can put the month where the day
// belongs, or give a 12-hour value.
QString ClockSetTime(const QTime& time);
QString ClockSetDate(const QDate& date);

// The time and the date both come from the one reading `now`, so that a click at midnight
// cannot pair the old day's time with the new day's date.
ClockFields DeriveClockFields(const QDateTime& now);
