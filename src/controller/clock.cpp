// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/clock.h"

#include "controller/whole_number.h"

namespace {

// Positions count from 1. A position past the end of a short text fails as a blank would.
char At(const ClockText& text, std::size_t position) {
    // Callers count from 1, so the subtraction cannot wrap below zero.
    return position <= text.size() ? text[position - 1] : ' ';
}

// Blanks, separators and positions past the end all throw here, so an empty or cut-off text ends
// in a ConversionError and never in a made-up zero.
std::int32_t DigitAt(const ClockText& text, std::size_t position) {
    return ClockDigit(At(text, position));
}

std::int32_t Compose(std::int32_t tens, std::int32_t units) {
    return tens * 10 + units;
}

// In a Qt time pattern the fields are letters (h, m, s, a, t); what follows the hour and is no
// letter is the separator.
bool IsPatternLetter(QChar c) {
    return c.isLetter();
}

}  // namespace

// The digits follow one another in the character set, so '7' - '0' gives 7.
std::int32_t ClockDigit(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    // The message shows the character as the operator's screen does, from Latin-1.
    throw ConversionError(QString::fromLatin1(&character, 1));
}

// Finds each field by where the separators stand. "9:05:07" has a colon at position 2, so the hour
// is 9 and the minute starts at 3; "14:05:09" has none there, so the hour takes two digits and the
// minute starts at 4. The seconds must have two digits, or the read fails.
ClockTime ParseClockTime(const ClockText& text) {
    ClockTime time;
    std::int32_t tens = 0;
    std::size_t minuteAt = 0;
    if (At(text, 2) == ':') {
        time.Hour = DigitAt(text, 1);
        minuteAt = 3;
    } else {
        tens = DigitAt(text, 1);
        time.Hour = Compose(tens, DigitAt(text, 2));
        minuteAt = 4;
    }
    // A one-digit minute shows itself by a separator right behind it.
    if (At(text, minuteAt + 1) == ':') {
        // In "9:5:07" the colon at position 4 ends the minute, so the seconds are at 5 and 6, one
        // place earlier than after a two-digit minute.
        time.Minute = DigitAt(text, minuteAt);
        tens = DigitAt(text, minuteAt + 2);
        time.Second = Compose(tens, DigitAt(text, minuteAt + 3));
    } else {
        tens = DigitAt(text, minuteAt);
        time.Minute = Compose(tens, DigitAt(text, minuteAt + 1));
        tens = DigitAt(text, minuteAt + 3);
        time.Second = Compose(tens, DigitAt(text, minuteAt + 4));
    }
    return time;
}

// Works as the time does, with dots: "3.12.2024" gives day 3 and month 12, "21.3.2024" gives day
// 21 and month 3. The year is not read.
ClockDate ParseClockDate(const ClockText& text) {
    ClockDate date;
    std::size_t monthAt = 0;
    if (At(text, 2) == '.') {
        date.Day = DigitAt(text, 1);
        monthAt = 3;
    } else {
        const std::int32_t tens = DigitAt(text, 1);
        date.Day = Compose(tens, DigitAt(text, 2));
        monthAt = 4;
    }
    if (At(text, monthAt + 1) == '.') {
        date.Month = DigitAt(text, monthAt);
    } else {
        const std::int32_t tens = DigitAt(text, monthAt);
        date.Month = Compose(tens, DigitAt(text, monthAt + 1));
    }
    return date;
}

ClockFormat SystemClockFormat() {
    return ClockFormatOf(QLocale::system());
}

ClockFormat ClockFormatOf(const QLocale& locale) {
    const QString pattern = locale.timeFormat(QLocale::LongFormat);

    ClockFormat format;
    format.locale = locale;
    format.shortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    format.amDesignator = locale.amText();
    format.pmDesignator = locale.pmText();

    const qsizetype hourAt = pattern.indexOf(u'h', 0, Qt::CaseInsensitive);
    if (hourAt >= 0) {
        qsizetype afterHour = hourAt;
        while (afterHour < pattern.size() && pattern.at(afterHour).toLower() == u'h') ++afterHour;
        // "HH" spans two letters and asks for the zero, a single "h" does not.
        format.hourLeadingZero = afterHour - hourAt >= 2;
        // When a letter or nothing follows the hour, the default colon stays.
        if (afterHour < pattern.size() && !IsPatternLetter(pattern.at(afterHour)))
            format.timeSeparator = pattern.at(afterHour);
    }
    const qsizetype designatorAt = pattern.indexOf(u'a', 0, Qt::CaseInsensitive);
    if (designatorAt >= 0) {
        // "h:mm:ss AP" has its designator behind the hour, "AP h:mm:ss" in front of it.
        format.designator = designatorAt < hourAt ? ClockFormat::Designator::BeforeTime
                                                  : ClockFormat::Designator::AfterTime;
    }
    return format;
}

QString FormatClockTime(const QTime& time, const ClockFormat& format) {
    const bool twelveHour = format.designator != ClockFormat::Designator::None;
    int hour = time.hour();
    // On a 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
    if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;

    const QString hourText = format.hourLeadingZero
                                 ? QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'))
                                 : QString::number(hour);
    const QString text = hourText + format.timeSeparator +
                         QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')) +
                         format.timeSeparator +
                         QStringLiteral("%1").arg(time.second(), 2, 10, QLatin1Char('0'));
    // Chosen by the 24-hour value, since the reduced hour no longer tells midnight from noon.
    const QString& designator = time.hour() < 12 ? format.amDesignator : format.pmDesignator;
    switch (format.designator) {
        case ClockFormat::Designator::AfterTime:
            return text + u' ' + designator;
        case ClockFormat::Designator::BeforeTime:
            return designator + u' ' + text;
        case ClockFormat::Designator::None:
            break;
    }
    return text;
}

QString FormatClockDate(const QDate& date, const ClockFormat& format) {
    return format.locale.toString(date, format.shortDateFormat);
}

// One byte per character keeps the parsers' positions true. The cut at ten characters still holds
// a full "21.12.2024".
ClockText ToClockText(const QString& text) {
    return text.toLatin1().left(static_cast<qsizetype>(ClockTextLength)).toStdString();
}

// The C locale writes plain ASCII digits, the only ones ClockDigit accepts. H is the 24-hour value
// without a leading zero, so the hour has one or two digits.
QString ClockSetTime(const QTime& time) {
    return QLocale::c().toString(time, u"H:mm:ss");
}

QString ClockSetDate(const QDate& date) {
    return QLocale::c().toString(date, u"d.M.yyyy");
}

// At 9:05:07 on 3.12.2024 this gives hour 9, minute 5, second 7, day 3 and month 12, with
// ClockYear in place of the calendar's year.
ClockFields DeriveClockFields(const QDateTime& now) {
    const ClockTime time = ParseClockTime(ToClockText(ClockSetTime(now.time())));
    const ClockDate date = ParseClockDate(ToClockText(ClockSetDate(now.date())));
    return ClockFields{
        .Minute = time.Minute,
        .Hour = time.Hour,
        .Second = time.Second,
        .Month = date.Month,
        .Year = ClockYear,
        .Day = date.Day,
    };
}
