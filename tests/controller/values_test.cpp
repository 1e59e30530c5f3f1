// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/values.h"

#include <gtest/gtest.h>

#include "controller/conversion_error.h"

namespace {

struct BarCase {
    const char* bar;
    int position;
    std::int32_t setting;
    const char* label;
};

class BarPositionTest : public testing::TestWithParam<BarCase> {
  protected:
    static std::pair<std::int32_t, std::string> Convert(const BarCase& c) {
        const std::string bar = c.bar;
        if (bar == "TrackBar2") return {PowerFromPosition(c.position), PowerText(c.position)};
        if (bar == "TrackBar3") return {SetpointFromPosition(c.position), SetpointText(c.position)};
        if (bar == "TrackBar4")
            return {NoHeatLimitFromPosition(c.position), NoHeatLimitText(c.position)};
        return {HysteresisFromPosition(c.position), HysteresisText(c.position)};
    }
};

TEST_P(BarPositionTest, GivesTheSettingAndTheLabel) {
    const auto [setting, label] = Convert(GetParam());
    EXPECT_EQ(setting, GetParam().setting);
    EXPECT_EQ(label, GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    BothEndsOfEveryBar, BarPositionTest,
    testing::Values(BarCase{"TrackBar2", 0, 0, "0%"}, BarCase{"TrackBar2", 7, 70, "70%"},
                    BarCase{"TrackBar2", 10, 100, "100%"}, BarCase{"TrackBar3", 0, 0, "0°C"},
                    BarCase{"TrackBar3", 10, 20, "20°C"}, BarCase{"TrackBar3", 15, 30, "30°C"},
                    BarCase{"TrackBar4", 0, 15, "-15°C"}, BarCase{"TrackBar4", 10, 5, "-5°C"},
                    BarCase{"TrackBar4", 14, 1, "-1°C"}, BarCase{"TrackBar4", 15, 0, "0°C"},
                    BarCase{"TrackBar5", 1, 1, "1°C"}, BarCase{"TrackBar5", 6, 6, "6°C"}));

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
    bool power;
    std::int32_t value;
    const char* separator;
    const char* message;
};

class ReadBackFractionTest : public testing::TestWithParam<FractionCase> {};

TEST_P(ReadBackFractionTest, FailsNamingTheQuotientInTheLocalesForm) {
    const FractionCase& c = GetParam();
    try {
        c.power ? PowerPosition(c.value, c.separator) : SetpointPosition(c.value, c.separator);
        FAIL() << "no conversion error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OffStep, ReadBackFractionTest,
    testing::Values(FractionCase{true, 55, ",", "''5,5'' is not a valid integer value"},
                    FractionCase{true, 55, ".", "''5.5'' is not a valid integer value"},
                    FractionCase{true, 7, ",", "''0,7'' is not a valid integer value"},
                    FractionCase{true, 255, ",", "''25,5'' is not a valid integer value"},
                    FractionCase{false, 21, ",", "''10,5'' is not a valid integer value"},
                    FractionCase{false, 1, ",", "''0,5'' is not a valid integer value"}));

TEST(StatusTextsTest, ShowUnsignedReadingsWithAlwaysACommaInTheAmbient) {
    struct Case {
        ControllerReadings readings;
        const char* ambient;
    };
    for (const Case& c :
         {Case{{0, 5, 3, 0}, "Okolní teplota 5,3°C"}, Case{{0, 5, 25, 0}, "Okolní teplota 5,25°C"},
          Case{{0, 251, 0, 0}, "Okolní teplota 251,0°C"}, Case{{}, "Okolní teplota 0,0°C"}}) {
        EXPECT_EQ(AmbientTemperatureText(c.readings), c.ambient);
    }
    const ControllerReadings readings{.ConcreteTemperature = 255, .LineCurrent = 12};
    EXPECT_EQ(ConcreteTemperatureText(readings), "Teplota betonu 255°C");
    EXPECT_EQ(LineCurrentText(readings), "Proud výstupním vedením 12A");
}

TEST(StatusTextsTest, HeatingStateOnlyForItsTwoCodes) {
    EXPECT_EQ(HeatingStateText(1), "Vytápěni zapnuto");
    EXPECT_EQ(HeatingStateText(0), "Vytápěni vypnuto");
    EXPECT_EQ(HeatingStateText(2), std::nullopt);
}

TEST(ParseWholeNumberTest, TakesOnlyWholeDecimalNumbers) {
    EXPECT_EQ(ParseWholeNumber("12"), 12);
    EXPECT_EQ(ParseWholeNumber("-3"), -3);
    for (const char* text : {"", " ", "+", "-", "5,5", "1e3", "12 ", "x"})
        EXPECT_THROW(ParseWholeNumber(text), ConversionError) << text;
}

}  // namespace
