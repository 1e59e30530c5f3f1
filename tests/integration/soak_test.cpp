// SPDX-License-Identifier: GPL-3.0-or-later
#include "soak_run.h"

#include <gtest/gtest.h>

namespace {

// The soak benchmark's checks on a short run: no problem met, no descriptor left open, and the
// memory as it was once warm.
TEST(SoakTest, TwoThousandExchangesWithFaultsHold) {
    const SoakReport report = RunSoak(2000, 20261215);
    EXPECT_EQ(report.faults, 40);
    for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(report.descriptorsAfter, report.descriptorsBefore);
    EXPECT_LT(report.ResidentGrowthKb(), SoakGrowthLimitKb);
}

}  // namespace
