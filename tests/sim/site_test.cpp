// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/site.h"

#include <gtest/gtest.h>

namespace {

TEST(SiteTest, EachCausePlaysWhatRaisesItsAlarm) {
    SimulatedController cold;
    StartSite(cold, SiteCause::ColdNight);
    const SimulatedSettings coldSettings = cold.Snapshot().settings;
    EXPECT_EQ(coldSettings.heatingAllowed, 1);
    EXPECT_GT(coldSettings.power, 0);

    ConcreteModel night(4.4, -12);
    night.Advance(ConcreteModel::Minutes(60), coldSettings);
    EXPECT_LT(night.Concrete(), 4.4);  // the heater cannot hold it
    EXPECT_GT(night.LineCurrent(coldSettings), 0);

    ConcreteModel broken(8, 3.5);
    broken.BreakHeater();
    const SimulatedSettings heating{50, 20, 1, 5, 2, 3};
    broken.Advance(ConcreteModel::Minutes(10), heating);
    EXPECT_TRUE(broken.Heating());
    EXPECT_EQ(broken.LineCurrent(heating), 0);
    EXPECT_LT(broken.Concrete(), 8);
}

TEST(SiteTest, NamesAreTheOptionsWords) {
    EXPECT_EQ(SiteCauseNamed("cold-night"), SiteCause::ColdNight);
    EXPECT_EQ(SiteCauseNamed("idle-heater"), SiteCause::IdleHeater);
    EXPECT_EQ(SiteCauseNamed("silence"), SiteCause::Silence);
    EXPECT_EQ(SiteCauseNamed("fire"), std::nullopt);
}

}  // namespace
