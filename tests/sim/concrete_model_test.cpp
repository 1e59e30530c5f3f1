// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/concrete_model.h"

#include <gtest/gtest.h>

namespace {

using Minutes = ConcreteModel::Minutes;

// Power 50 %, set point 20 °C, heating allowed, no heat below -5 °C, hysteresis 2 °C.
constexpr ConcreteModel::Settings Heating{50, 20, 1, 5, 2, 3};

TEST(ConcreteModelTest, HeatsBelowTheSetPointLessTheHysteresisAndRises) {
    ConcreteModel model(8.0, 3.5);
    model.Advance(Minutes(1), Heating);
    EXPECT_TRUE(model.Heating());
    EXPECT_GT(model.Concrete(), 8.0);
    // At 50 % power the expected 8 A is half of the 16 A that full power draws.
    EXPECT_EQ(model.LineCurrent(Heating), 8);
}

TEST(ConcreteModelTest, StopsAtTheSetPointAndStartsAgainOnlyBelowTheHysteresis) {
    // 17 is below 20 - 2 = 18, so heating starts at once and the long run below begins with the
    // heater on.
    ConcreteModel model(17.0, 3.5);
    model.Advance(Minutes(1), Heating);
    ASSERT_TRUE(model.Heating());
    model.Advance(Minutes(600), Heating);
    // It swings between the set point and the set point less the hysteresis.
    EXPECT_GE(model.Concrete(), 17.5);
    EXPECT_LE(model.Concrete(), 20.5);

    // Starting between 18 and 20 with the heater off, the model has to keep it off; inside that
    // band the earlier state decides.
    ConcreteModel idle(19.0, 3.5);
    idle.Advance(Minutes(0.5), Heating);
    EXPECT_FALSE(idle.Heating());  // 19 is above 20 - 2: no need yet
    EXPECT_LT(idle.Concrete(), 19.0);
}

TEST(ConcreteModelTest, CoolsTowardTheAmbientWhenHeatingIsNotAllowed) {
    ConcreteModel::Settings off = Heating;
    off.heatingAllowed = 0;
    // 15 is under the 18 where heating would start, so only the cleared permission keeps the
    // heater off.
    ConcreteModel model(15.0, 3.5);
    model.Advance(Minutes(2000), off);
    EXPECT_FALSE(model.Heating());
    EXPECT_NEAR(model.Concrete(), 3.5, 0.1);
    EXPECT_EQ(model.LineCurrent(off), 0);
}

TEST(ConcreteModelTest, DoesNotHeatWhenTheAirIsBelowTheNoHeatLimit) {
    // The limit is stored as a positive 5 but means -5 °C, and air at exactly -5.0 already blocks
    // heating.
    for (const auto& [ambient, heats] :
         {std::pair{-4.9, true}, std::pair{-5.0, false}, std::pair{-8.0, false}}) {
        SCOPED_TRACE(ambient);
        ConcreteModel model(5.0, ambient);
        model.Advance(Minutes(1), Heating);
        EXPECT_EQ(model.Heating(), heats) << ambient;
    }
}

TEST(ConcreteModelTest, CurrentFollowsThePower) {
    ConcreteModel model(5.0, 3.5);
    // 10 % of 16 A is 1.6, reported as 2: the current is rounded, not cut off.
    for (const auto& [power, amperes] : {std::pair{100, 16}, std::pair{50, 8}, std::pair{10, 2}}) {
        ConcreteModel::Settings settings = Heating;
        SCOPED_TRACE(power);
        settings.power = static_cast<std::uint8_t>(power);
        model.Advance(Minutes(0.1), settings);
        EXPECT_EQ(model.LineCurrent(settings), amperes);
    }
}

TEST(ConcreteModelTest, ReadingsAreTheControllersUnsignedBytes) {
    EXPECT_EQ(ConcreteModel(12.4, 3.96).Readings(Heating),
              (std::array<std::uint8_t, 4>{12, 4, 0, 0}));
    // An unsigned byte holds no negative, so air at -3 reads as 0.
    EXPECT_EQ(ConcreteModel(2.0, -3.0).Readings(Heating),
              (std::array<std::uint8_t, 4>{2, 0, 0, 0}));
}

}  // namespace
