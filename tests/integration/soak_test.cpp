// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/protocol.h"
#include "controller/values.h"
#include "soak_checks.h"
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
    EXPECT_LT(report.ResidentGrowthKb(), SoakGrowthLimitKb)
        << "resident after the warm-up " << report.residentAfterWarmUpKb << " kB, at the end "
        << report.residentAtEndKb << " kB";
}

// The checks themselves, handed a known fault, report it.
TEST(SoakChecksTest, CountTheResidentMemoryInKilobytes) {
    EXPECT_EQ(ResidentKbOfStatm("2500 300 120 10 0 900 0\n", 4096), 1200);
    EXPECT_EQ(ResidentKbOfStatm("", 4096), 0);
}

TEST(SoakChecksTest, CompareEveryParameterFrameTheLastOneIncluded) {
    const ControllerSettings held{70, 20, 1, 5, 3, 2};
    std::vector<std::uint8_t> received;
    for (const ParameterAddress& address : ParameterOrder) {
        received.insert(received.end(), {ParameterWrite, address.group, address.index,
                                         static_cast<std::uint8_t>(held.*address.setting), 0});
    }
    EXPECT_TRUE(SentFrameProblems(held, received).empty());
    received[received.size() - 2] ^= 1;  // the value of the last frame
    EXPECT_EQ(SentFrameProblems(held, received),
              std::vector<std::string>{"a wrong value was sent to the controller"});
    received[0] = 0x23;
    EXPECT_EQ(SentFrameProblems(held, received).size(), 1u);
}

}  // namespace
