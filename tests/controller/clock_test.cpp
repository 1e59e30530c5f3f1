// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/clock.h"

#include <gtest/gtest.h>

#include "controller/whole_number.h"

namespace {

// Runs the callable and returns the text of the ConversionError it throws. Any other exception
// type passes through and fails the test by itself. When nothing is thrown the fixed text comes
// back, so a parse that wrongly succeeds shows up as a readable mismatch instead of passing
// unnoticed.
std::string FailureOf(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const ConversionError& error) {
        return error.what();
    }
    return "no conversion error";
}

// Builds the expected message, with two apostrophes on each side of the text rather than one
// double quote: "x" gives ''x'' is not a valid integer value.
std::string NotAnInteger(const char* text) {
    return std::string("''") + text + "'' is not a valid integer value";
}

TEST(ClockDigitTest, OnlyDigitsPass) {
    for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(ClockDigit(c), c - '0') << c;
    // The slash and the colon are the direct neighbours of '0' and '9' in ASCII, so they catch a
    // range check that is off by one at either end. One-character strings serve both as the input,
    // through c[0], and as the text the message must name.
    for (const char* c : {" ", "+", "-", "a", ":", ".", "/"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(FailureOf([&] { ClockDigit(c[0]); }), NotAnInteger(c));
    }
}

struct TimeCase {
    const char* text;
    std::int32_t hour, minute, second;
};

class TimeShapeTest : public testing::TestWithParam<TimeCase> {};

// Compares every field by itself, so a failure tells which position was misread.
TEST_P(TimeShapeTest, PicksTheDigitsFromTheirPositions) {
    const ClockTime time = ParseClockTime(GetParam().text);
    EXPECT_EQ(time.Hour, GetParam().hour);
    EXPECT_EQ(time.Minute, GetParam().minute);
    EXPECT_EQ(time.Second, GetParam().second);
}

// Hours and minutes may have one or two digits, and the seconds have two in each case. With a
// two-digit hour the separator may be a dot. The designator after the time is ignored: "9:05:07
// PM" yields hour 9, not 21.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TimeShapeTest,
    testing::Values(TimeCase{"7:05:09", 7, 5, 9}, TimeCase{"17:05:09", 17, 5, 9},
                    TimeCase{"7:5:09", 7, 5, 9}, TimeCase{"17:5:09", 17, 5, 9},
                    TimeCase{"0:00:00", 0, 0, 0}, TimeCase{"23:59:59", 23, 59, 59},
                    TimeCase{"12.05.07", 12, 5, 7}, TimeCase{"9:05:07 PM", 9, 5, 7}));

struct DateCase {
    const char* text;
    std::int32_t day, month;
};

class DateShapeTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateShapeTest, PicksTheDigitsFromTheirPositions) {
    const ClockDate date = ParseClockDate(GetParam().text);
    EXPECT_EQ(date.Day, GetParam().day);
    EXPECT_EQ(date.Month, GetParam().month);
}

// The first number is taken as the day whatever the locale meant, and no range is checked:
// "12/25/2010" gives day 12 and month 25. A caller that needs a real date has to hand over text
// with the day first.
INSTANTIATE_TEST_SUITE_P(Shapes, DateShapeTest,
                         testing::Values(DateCase{"5.3.2010", 5, 3}, DateCase{"5.03.2010", 5, 3},
                                         DateCase{"25.3.2010", 25, 3},
                                         DateCase{"25.12.2011", 25, 12},
                                         DateCase{"12/25/2010", 12, 25}));

// The flag picks the parser, true for ParseClockTime and false for ParseClockDate; the last field
// is the one character the error message must quote.
struct FailCase {
    bool time;
    const char* text;
    const char* named;
};

class ClockTextFailureTest : public testing::TestWithParam<FailCase> {};

TEST_P(ClockTextFailureTest, NamesTheFirstCharacterThatIsNoDigit) {
    const FailCase& c = GetParam();
    // Both arms are cast to void because the parsers return different types, which a conditional
    // expression could not otherwise combine.
    EXPECT_EQ(
        FailureOf([&] { c.time ? (void)ParseClockTime(c.text) : (void)ParseClockDate(c.text); }),
        NotAnInteger(c.named));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ClockTextFailureTest,
    testing::Values(FailCase{true, "9.05.07", "."},     // one-digit hour, another separator
                    FailCase{true, "PM 9:05:07", "P"},  // designator before the time
                    FailCase{true, " 9:05:07", " "},    // an empty designator before it
                    FailCase{true, "9:0x:07", "x"},     // the first failing digit is named
                    FailCase{true, "9:05", " "},        // too short: a blank past the end
                    FailCase{true, "", " "}, FailCase{false, "3/25/2010", "/"},
                    // No year: position 5 lies past the end, so the month is read as two digits
                    // and its units fail as a blank would.
                    FailCase{false, "25.3", " "}, FailCase{false, "5.", " "}));

// The settings build up on one object: the leading zero is still on when the separator changes,
// hence "09.05.07" at the end.
TEST(ClockFormatTest, LongTimeFollowsTheLocaleSettings) {
    ClockFormat format;
    const QTime nine(9, 5, 7);
    const QTime evening(21, 5, 7);
    const QTime midnight(0, 0, 0);
    EXPECT_EQ(FormatClockTime(nine, format), "9:05:07");
    format.hourLeadingZero = true;
    EXPECT_EQ(FormatClockTime(nine, format), "09:05:07");
    format.timeSeparator = ".";
    EXPECT_EQ(FormatClockTime(nine, format), "09.05.07");

    // Fields not named here keep their defaults, so the colon and the hour without a leading zero
    // stay. Setting a designator is what turns the hours to the twelve-hour count: 21 becomes 9
    // and 0 becomes 12.
    ClockFormat twelve{.designator = ClockFormat::Designator::AfterTime,
                       .amDesignator = "AM",
                       .pmDesignator = "PM"};
    EXPECT_EQ(FormatClockTime(evening, twelve), "9:05:07 PM");
    EXPECT_EQ(FormatClockTime(midnight, twelve), "12:00:00 AM");
    twelve.designator = ClockFormat::Designator::BeforeTime;
    EXPECT_EQ(FormatClockTime(nine, twelve), "AM 9:05:07");
}

struct TwelveHourCase {
    QTime time;
    const char* label;

    // GoogleTest finds this overload through the argument's type and prints the label for a case,
    // instead of the raw bytes of the struct.
    friend void PrintTo(const TwelveHourCase& c, std::ostream* out) { *out << c.label; }
};

class TwelveHourLabelTest : public testing::TestWithParam<TwelveHourCase> {};

// The designator turns at noon and at midnight, and the hours before one say 12.
TEST_P(TwelveHourLabelTest, CarriesTheRightDesignator) {
    const ClockFormat american = ClockFormatOf(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatClockTime(GetParam().time, american), GetParam().label);
}

// The cases stand on both sides of each turn: 11:59:59 is still AM and 12:00:00 already PM, while
// 13:05:07 is the first hour that needs twelve taken off.
INSTANTIATE_TEST_SUITE_P(AroundNoonAndMidnight, TwelveHourLabelTest,
                         testing::Values(TwelveHourCase{QTime(0, 0, 0), "12:00:00 AM"},
                                         TwelveHourCase{QTime(0, 30, 0), "12:30:00 AM"},
                                         TwelveHourCase{QTime(11, 59, 59), "11:59:59 AM"},
                                         TwelveHourCase{QTime(12, 0, 0), "12:00:00 PM"},
                                         TwelveHourCase{QTime(12, 30, 0), "12:30:00 PM"},
                                         TwelveHourCase{QTime(13, 5, 7), "1:05:07 PM"},
                                         TwelveHourCase{QTime(23, 59, 59), "11:59:59 PM"}));

TEST(ClockFormatTest, ReadFromTheLocale) {
    const ClockFormat czech = ClockFormatOf(QLocale(QLocale::Czech, QLocale::Czechia));
    EXPECT_EQ(FormatClockTime(QTime(9, 5, 7), czech), "9:05:07");
    EXPECT_EQ(czech.designator, ClockFormat::Designator::None);

    const ClockFormat american = ClockFormatOf(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(FormatClockTime(QTime(21, 5, 7), american), "9:05:07 PM");
    // Five characters are enough to show that the month comes first and that the separator is a
    // slash; how the year is written is left open.
    EXPECT_EQ(FormatClockDate(QDate(2010, 3, 25), american).left(5), "3/25/");
}

// "12:05:07 o" is exactly ten characters, so the cut falls inside the word. In the second text
// U+00B5 must become the single byte 0xB5, where UTF-8 would need two; at nine characters nothing
// is cut.
TEST(ClockTextTest, IsLatin1CutToTenCharacters) {
    EXPECT_EQ(ToClockText("12:05:07 odpoledne"), "12:05:07 o");
    EXPECT_EQ(ToClockText("9:05:07 \u00B5"), std::string("9:05:07 \xB5"));
}

// The expected fields stand in the order minute, hour, second, month, year, day: 25 March 2010 at
// 9:05:07 is {5, 9, 7, 3, 10, 25}.
struct ClockSetCase {
    QDateTime now;
    ClockFields sent;
};

class DeriveClockFieldsTest : public testing::TestWithParam<ClockSetCase> {};

// The values are the clock's own: 24-hour hours, day and month in their places, year 10.
TEST_P(DeriveClockFieldsTest, TakesTheClocksOwnValues) {
    EXPECT_EQ(DeriveClockFields(GetParam().now), GetParam().sent);
}

// The year field is 10 for 2010, 2011, 2026 and 2099 alike, so it does not follow the date passed
// in.
INSTANTIATE_TEST_SUITE_P(
    Moments, DeriveClockFieldsTest,
    testing::Values(
        ClockSetCase{QDateTime(QDate(2010, 3, 25), QTime(9, 5, 7)), {5, 9, 7, 3, 10, 25}},
        ClockSetCase{QDateTime(QDate(2011, 12, 25), QTime(21, 5, 7)), {5, 21, 7, 12, 10, 25}},
        ClockSetCase{QDateTime(QDate(2026, 1, 1), QTime(0, 0, 0)), {0, 0, 0, 1, 10, 1}},
        ClockSetCase{QDateTime(QDate(2099, 11, 9), QTime(12, 30, 59)), {30, 12, 59, 11, 10, 9}},
        // The last moment of a day stays on that day: time and date come from one reading.
        ClockSetCase{QDateTime(QDate(2011, 12, 25), QTime(23, 59, 59, 999)),
                     {59, 23, 59, 12, 10, 25}}));

TEST(ClockSetTextTest, FollowsTheDigitRulesPatternsInAnyLocale) {
    // A default-constructed QLocale takes the current default, which is kept here because
    // setDefault changes it for the whole process.
    const QLocale previous;
    for (const char* name : {"en_US", "fi_FI", "de_DE", "C", "cs_CZ"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        // Hours, minutes and seconds are padded to two digits but the day is not: 5 December gives
        // "5.12.2011". A text that followed the default locale would differ, for example in the
        // dots that Finnish puts into times.
        EXPECT_EQ(ClockSetTime(QTime(21, 5, 7)), "21:05:07");
        EXPECT_EQ(ClockSetDate(QDate(2011, 12, 5)), "5.12.2011");
    }
    // This line is reached even after a failed check, because EXPECT macros do not leave the test.
    // An ASSERT in the loop would return early and leave the last locale set for later tests.
    QLocale::setDefault(previous);
}

}  // namespace
