// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/values.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <clocale>
#include <string>

#include "controller/whole_number.h"

namespace {

// One track bar: its position's setting and the text of its value label.
struct Bar {
    const char* name;
    // Plain function pointers let one test body run over four bars whose conversions differ.
    std::int32_t (*setting)(int position);
    QString (*label)(int position);
};

const Bar Power{"TrackBar2", PowerFromPosition, PowerText};
const Bar Setpoint{"TrackBar3", SetpointFromPosition, SetpointText};
const Bar NoHeatLimit{"TrackBar4", NoHeatLimitFromPosition, NoHeatLimitText};
const Bar Hysteresis{"TrackBar5", HysteresisFromPosition, HysteresisText};

struct BarCase {
    Bar bar;
    int position;
    // The setting is what the controller is given, which for the no-heat limit is the size without
    // the sign: 5 stands for the label's -5°C.
    std::int32_t setting;
    const char* label;

    // GoogleTest finds this by argument-dependent lookup and prints the bar and position when a
    // case fails, instead of the bytes of the struct.
    friend void PrintTo(const BarCase& c, std::ostream* out) {
        *out << c.bar.name << " at " << c.position;
    }
};

class BarPositionTest : public testing::TestWithParam<BarCase> {};

TEST_P(BarPositionTest, GivesTheSettingAndTheLabel) {
    const BarCase& c = GetParam();
    EXPECT_EQ(c.bar.setting(c.position), c.setting);
    EXPECT_EQ(c.bar.label(c.position), QString::fromUtf8(c.label));
}

// Power goes in steps of 10 and the set point in steps of 2, so position 7 gives 70% and position
// 15 gives 30°C. The no-heat limit runs backwards as 15 less the position: position 10 gives 5,
// labelled -5°C, and position 15 gives a zero that must carry no minus sign. Hysteresis is the
// position itself.
INSTANTIATE_TEST_SUITE_P(
    BothEndsOfEveryBar, BarPositionTest,
    testing::Values(BarCase{Power, 0, 0, "0%"}, BarCase{Power, 7, 70, "70%"},
                    BarCase{Power, 10, 100, "100%"}, BarCase{Setpoint, 0, 0, "0°C"},
                    BarCase{Setpoint, 10, 20, "20°C"}, BarCase{Setpoint, 15, 30, "30°C"},
                    BarCase{NoHeatLimit, 0, 15, "-15°C"}, BarCase{NoHeatLimit, 10, 5, "-5°C"},
                    BarCase{NoHeatLimit, 14, 1, "-1°C"}, BarCase{NoHeatLimit, 15, 0, "0°C"},
                    BarCase{Hysteresis, 1, 1, "1°C"}, BarCase{Hysteresis, 6, 6, "6°C"}));

// The way back from a setting to a position is a division by the step: 50 / 10 = 5 for power, 20 /
// 2 = 10 for the set point. The no-heat limit is again subtracted from 15, so 20 gives -5, a
// position off the bar that the function returns as it is.
TEST(ReadBackTest, WholeQuotientsGiveTheirPositions) {
    EXPECT_EQ(PowerPosition(50, ","), 5);
    EXPECT_EQ(PowerPosition(0, ","), 0);
    EXPECT_EQ(PowerPosition(120, ","), 12);  // the bar clamps it
    EXPECT_EQ(SetpointPosition(20, ","), 10);
    EXPECT_EQ(NoHeatLimitPosition(0), 15);
    EXPECT_EQ(NoHeatLimitPosition(20), -5);
    EXPECT_EQ(HysteresisPosition(0), 0);
}

struct FractionCase {
    // This signature fits the power and set point conversions, whose division can leave a fraction
    // and which need the separator to write it in their message.
    int (*position)(std::int32_t value, const QString& decimalSeparator);
    std::int32_t value;
    const char* separator;
    const char* message;
};

class ReadBackFractionTest : public testing::TestWithParam<FractionCase> {};

TEST_P(ReadBackFractionTest, FailsNamingTheQuotientInTheLocalesForm) {
    const FractionCase& c = GetParam();
    try {
        c.position(c.value, QString::fromLatin1(c.separator));
        // Reached only if the conversion returned; without it a missing exception would let the
        // test pass.
        FAIL() << "no conversion error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

// The message names the quotient, not the setting: 55 / 10 is shown as 5,5 or 5.5 by the separator
// given, and 21 / 2 as 10,5. The doubled apostrophes belong to the expected text.
INSTANTIATE_TEST_SUITE_P(
    OffStep, ReadBackFractionTest,
    testing::Values(
        FractionCase{PowerPosition, 55, ",", "''5,5'' is not a valid integer value"},
        FractionCase{PowerPosition, 55, ".", "''5.5'' is not a valid integer value"},
        FractionCase{PowerPosition, 7, ",", "''0,7'' is not a valid integer value"},
        FractionCase{PowerPosition, 255, ",", "''25,5'' is not a valid integer value"},
        FractionCase{SetpointPosition, 21, ",", "''10,5'' is not a valid integer value"},
        FractionCase{SetpointPosition, 1, ",", "''0,5'' is not a valid integer value"}));

// Where the locale's decimal point is not ASCII, the message shows it as the operator reads it.
// The locale is made for the test in a folder of its own: the machine need not have it.
TEST(ConversionMessageTest, ShowsADecimalPointThatIsNotAscii) {
    const QTemporaryDir folder;
    const int made = QProcess::execute(
        QStringLiteral("localedef"),
        {"-i", "ps_AF", "-f", "UTF-8", folder.filePath(QStringLiteral("ps_AF.UTF-8"))});
    // A localedef that cannot be started also gives a nonzero result, and stopping here leaves the
    // environment and the locale untouched.
    ASSERT_EQ(made, 0) << "localedef could not make ps_AF";
    const QByteArray previousPath = qgetenv("LOCPATH");
    // This has to come before setlocale, which looks for the new locale in the folder that LOCPATH
    // names.
    qputenv("LOCPATH", QFile::encodeName(folder.path()));
    // The name is copied into a string because a later setlocale call may overwrite the buffer
    // that the pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ps_AF.UTF-8"), nullptr);
    // The guard also runs when FAIL returns early. It is declared after folder, so it is destroyed
    // first and the old locale is back before the folder is deleted.
    const auto restore = qScopeGuard([&] {
        std::setlocale(LC_NUMERIC, previous.c_str());
        qputenv("LOCPATH", previousPath);
    });
    const QString separator = QStringLiteral("\u066B");
    try {
        PowerPosition(55, separator);
        FAIL() << "no conversion error";
    } catch (const ConversionError& error) {
        // The exception carries bytes, and the separator takes two of them in UTF-8, so the text
        // is decoded before it is compared.
        EXPECT_EQ(QString::fromUtf8(error.what()), "''5\u066B5'' is not a valid integer value");
    }
}

TEST(StatusTextsTest, ShowUnsignedReadingsWithAlwaysACommaInTheAmbient) {
    struct Case {
        ControllerReadings readings;
        const char* ambient;
    };
    // The two parts of the ambient are joined as they stand, with no padding: 5 and 3 give 5,3,
    // while 5 and 25 give 5,25. A whole part of 251 stays 251 and is not read as a negative signed
    // byte.
    for (const Case& c :
         {Case{{0, 5, 3, 0}, "Okolní teplota 5,3°C"}, Case{{0, 5, 25, 0}, "Okolní teplota 5,25°C"},
          Case{{0, 251, 0, 0}, "Okolní teplota 251,0°C"}, Case{{}, "Okolní teplota 0,0°C"}}) {
        SCOPED_TRACE(c.ambient);
        EXPECT_EQ(AmbientTemperatureText(c.readings), c.ambient);
    }
    const ControllerReadings readings{.ConcreteTemperature = 255, .LineCurrent = 12};
    EXPECT_EQ(ConcreteTemperatureText(readings), "Teplota betonu 255°C");
    EXPECT_EQ(LineCurrentText(readings), "Proud výstupním vedením 12A");
}

TEST(StatusTextsTest, HeatingStateOnlyForItsTwoCodes) {
    EXPECT_EQ(HeatingStateText(1), "Vytápěni zapnuto");
    EXPECT_EQ(HeatingStateText(0), "Vytápěni vypnuto");
    // A code other than 0 and 1 gives no text at all, so a caller has to handle the empty
    // optional.
    EXPECT_EQ(HeatingStateText(2), std::nullopt);
}

TEST(ParseWholeNumberTest, TakesOnlyWholeDecimalNumbers) {
    EXPECT_EQ(ParseWholeNumber("12"), 12);
    EXPECT_EQ(ParseWholeNumber("-3"), -3);
    // The list covers text without a digit, a lone sign, a fraction, an exponent and a trailing
    // space: a number at the start is not enough, the whole text must be one.
    for (const char* text : {"", " ", "+", "-", "5,5", "1e3", "12 ", "x"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseWholeNumber(text), ConversionError);
    }
}

}  // namespace
