// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/site.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sim/winter_pour.h"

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
    EXPECT_EQ(SiteCauseNamed("winter-week"), SiteCause::WinterWeek);
    EXPECT_EQ(SiteCauseNamed("fire"), std::nullopt);
}

// The winter week: the site's habit of 20 °C at full power on a pour placed at 12 °C, its air a
// winter week (below zero at night, a cold front of 8 °C more from the third day) that the
// forecast file gives hour by hour.
TEST(SiteTest, TheWinterWeekIsAPourAndItsForecast) {
    SimulatedController site;
    StartSite(site, SiteCause::WinterWeek);
    const SimulatedController::State state = site.Snapshot();
    EXPECT_EQ(state.settings, (SimulatedSettings{100, 20, 1, 15, 2, 3}));
    EXPECT_EQ(state.readings[0], 12);

    EXPECT_LT(WinterPour::Air(12), WinterPour::Air(0));                // the night
    EXPECT_NEAR(WinterPour::Air(84) - WinterPour::Air(12), -8, 0.01);  // the front's night
    EXPECT_NEAR(WinterPour::Air(156), WinterPour::Air(12), 0.01);      // gone by the seventh

    const std::string path = testing::TempDir() + "winter-forecast.csv";
    const auto placed = std::chrono::system_clock::now();
    ASSERT_TRUE(WriteWinterForecast(path, placed));
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, "time,ambient_c");
    int lines = 0;
    std::string second;
    while (std::getline(file, line)) {
        if (++lines == 2) second = line;
    }
    EXPECT_EQ(lines, 8 * 24 + 2);
    // The hour of placing, with its offset written as ISO 8601 writes it.
    ASSERT_GE(second.size(), 26u);
    EXPECT_EQ(second[22], ':');
    EXPECT_EQ(second.substr(26), std::to_string(WinterPour::Air(0)).substr(0, 3));
}

}  // namespace
