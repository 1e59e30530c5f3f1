// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/alarm_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alarm_steps.h"

namespace {

using namespace alarm_steps;

struct AlarmCase {
    const char* what;
    std::vector<Step> steps;
    // Episodes are written in the order they happen, + for raised and - for cleared, with the
    // minute after the @; an empty string means that no alarm changed.
    const char* episodes;

    friend void PrintTo(const AlarmCase& c, std::ostream* out) { *out << c.what; }
};

class AlarmTableTest : public testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmTableTest, RaisesAndClearsEachEpisodeOnce) {
    // Each case gets a fresh watch, so no counts, readings or settings pass from one row to the
    // next.
    AlarmWatch watch(PourLimits{});  // 5 °C, 65 °C, 3 °C an hour
    EXPECT_EQ(Play(watch, GetParam().steps), GetParam().episodes);
}

// Raising and clearing use different thresholds. In the first row 4 °C at minutes 1 and 2 raises
// at 2; the 5 °C at minute 4 is neither cold nor warm enough, and only 6 °C at minutes 5 and 6
// clears. For cooling, the newest reading at least an hour old is the measure: at minute 72 the
// one from minute 10 counts, 20 - 17 = 3, which is not over the limit, although the 30 °C of
// minute 0 would give 13.
INSTANTIATE_TEST_SUITE_P(
    Table, AlarmTableTest,
    testing::Values(
        AlarmCase{
            "cold twice raises, warm twice clears",
            {Poll(0, 5), Poll(1, 4), Poll(2, 4), Poll(3, 4), Poll(4, 5), Poll(5, 6), Poll(6, 6)},
            "+concrete-cold@2 -concrete-cold@6"},
        AlarmCase{"at the minimum is not cold, and cold once is not enough",
                  {Poll(0, 5), Poll(1, 5), Poll(2, 4), Poll(3, 5), Poll(4, 4), Poll(5, 6)},
                  ""},
        AlarmCase{"a degree above the minimum only once does not clear",
                  {Poll(0, 4), Poll(1, 4), Poll(2, 6), Poll(3, 5), Poll(4, 6), Poll(5, 4)},
                  "+concrete-cold@1"},
        AlarmCase{"hot twice raises, a degree below the maximum twice clears",
                  {Poll(0, 66), Poll(1, 66), Poll(2, 65), Poll(3, 64), Poll(4, 64)},
                  "+concrete-hot@1 -concrete-hot@4"},
        AlarmCase{"at the maximum is not hot", {Poll(0, 65), Poll(1, 65)}, ""},
        AlarmCase{"cooling of more than the limit over an hour, then within it",
                  {Poll(0, 20), Poll(30, 18), Poll(60, 16), Poll(61, 17)},
                  "+cooling-fast@60 -cooling-fast@61"},
        AlarmCase{"cooling of just the limit", {Poll(0, 20), Poll(60, 17)}, ""},
        AlarmCase{"no reading of an hour ago across a gap: no judgement",
                  {Poll(0, 30), Poll(80, 10), Poll(85, 10)},
                  ""},
        AlarmCase{"the newest reading between 60 and 75 minutes old is the one",
                  {Poll(0, 30), Poll(10, 20), Poll(72, 17)},
                  ""},
        AlarmCase{"a reading 62 minutes old judges: 4 °C lost",
                  {Poll(0, 30), Poll(10, 21), Poll(72, 17)},
                  "+cooling-fast@72"},
        AlarmCase{"a reading under an hour old is not the one", {Poll(0, 30), Poll(59, 20)}, ""},
        AlarmCase{"a reading is kept until it is 75 minutes old",
                  {Poll(0, 20), Poll(62, 18), Poll(65, 16)},
                  "+cooling-fast@65"},
        AlarmCase{"heater drawing nothing while it should heat, then drawing",
                  {Status(0, 10), Poll(1, 10, 3, 0), Poll(2, 10, 3, 0), Poll(3, 10, 3, 1)},
                  "+heater-idle@1 -heater-idle@3"},
        AlarmCase{"heater idle clears when the concrete reaches the set point less hysteresis",
                  {Status(0, 10), Poll(1, 10, 3, 0), Poll(2, 18, 3, 0)},
                  "+heater-idle@1 -heater-idle@2"},
        AlarmCase{
            "no heater judgement before any settings", {Poll(0, 10, 3, 0), Poll(1, 10, 3, 0)}, ""},
        AlarmCase{"no heating expected at the no-heat limit of the air",
                  {Status(0, 10), Poll(1, 10, -5, 0), Poll(2, 10, -5, 0)},
                  ""},
        AlarmCase{"no heating expected when heating is not allowed or at no power",
                  {Status(0, 10, {50, 20, 0, 5, 2, 3}), Poll(1, 10, 3, 0),
                   Status(2, 10, {0, 20, 1, 5, 2, 3}), Poll(3, 10, 3, 0)},
                  ""},
        AlarmCase{"three polls that stored nothing, then a reading",
                  {Poll(0, 10), Failed(1), Failed(2), Failed(3), Failed(4), Poll(5, 10)},
                  "+controller-silent@3 -controller-silent@5"},
        AlarmCase{"a reading between failed polls starts the count again",
                  {Failed(1), Failed(2), Poll(3, 10), Failed(4), Failed(5)},
                  ""},
        AlarmCase{"no second raise while the cause holds, through silence too",
                  {Poll(0, 4), Poll(1, 4), Poll(2, 3), Failed(3), Failed(4), Failed(5), Poll(6, 3),
                   Poll(7, 2)},
                  "+concrete-cold@1 +controller-silent@5 -controller-silent@6"}),
    [](const testing::TestParamInfo<AlarmCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter's name, so every
        // other byte becomes an underscore. The names must also be unique: two descriptions that
        // differ only in punctuation would collide.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Both calls of Play use the same watch, so the alarm raised in the first is still standing in the
// second, which reports only its own episodes.
TEST(AlarmWatchTest, SettingsSentCountAsTheControllersSettings) {
    AlarmWatch watch(PourLimits{});
    // Without this call the polls would raise nothing, since the heater is not judged before any
    // settings are known.
    watch.SettingsSent(Heating);
    EXPECT_EQ(Play(watch, {Poll(0, 10, 3, 0), Poll(1, 10, 3, 0)}), "+heater-idle@1");
    // The third value, 0, takes away the permission to heat, so an idle heater is no longer a
    // fault and the poll at minute 2 clears the alarm though the current is still 0.
    watch.SettingsSent({50, 20, 0, 5, 2, 3});
    EXPECT_EQ(Play(watch, {Poll(2, 10, 3, 0)}), "-heater-idle@2");
}

TEST(AlarmWatchTest, ThePourFilesLimitsAreTheOnesJudged) {
    // Each limit is stricter than the default, so the default limits would raise nothing here: 9
    // °C is above 5, 31 °C is below 65, and a loss of 2 °C in an hour is within 3.
    AlarmWatch watch(PourLimits{.minConcrete = 10, .maxConcrete = 30, .maxCoolingPerHour = 1});
    // The second 31 °C both ends the cold episode and starts the hot one, the clearing being
    // listed first. At minute 91 the reading from minute 31 is exactly an hour old: 31 - 29 = 2,
    // over the limit of 1. A single 29 °C is not enough to clear the hot alarm.
    EXPECT_EQ(Play(watch, {Poll(0, 9), Poll(1, 9), Poll(30, 31), Poll(31, 31), Poll(91, 29)}),
              "+concrete-cold@1 -concrete-cold@31 +concrete-hot@31 +cooling-fast@91");
}

// A clock that went back leaves the hour before it behind: readings from before the step are no
// measure of the cooling after it, and a record whose time goes back again and again (a month
// pasted twelve times) would otherwise keep every reading since the first step.
TEST(AlarmWatchTest, TheClockGoingBackStartsTheHourAfresh) {
    AlarmWatch watch(PourLimits{});
    std::vector<Step> steps;
    for (int minute = 0; minute <= 120; minute += 5) steps.push_back(Poll(minute, 30));
    // The clock steps back from minute 120 to 70. Had the old readings been kept, minute 70 would
    // be measured against the 30 °C of minute 10, and a loss of 10 °C would raise the alarm at
    // once.
    for (int minute = 70; minute <= 125; minute += 5) steps.push_back(Poll(minute, 20));
    // At minute 130 the 20 °C read at minute 70 is an hour old, and 20 - 14 = 6 is over the limit
    // of 3. The polls at 135 and 140 lose as much but raise nothing more, as the alarm already
    // stands.
    for (int minute = 130; minute <= 140; minute += 5) steps.push_back(Poll(minute, 14));
    // After the step the hour starts again at minute 70: the cooling is judged from minute 130,
    // not against the 30 °C read before the step.
    EXPECT_EQ(Play(watch, steps), "+cooling-fast@130");
}

TEST(AlarmWatchTest, NamesGoBothWays) {
    // Going through the catalogue itself means that an entry added later is checked too: its name
    // must lead back to its own id, and its English title must differ from the default one.
    for (const AlarmEntry& entry : AlarmCatalogue) {
        EXPECT_EQ(AlarmFromName(AlarmName(entry.id)), entry.id);
        EXPECT_FALSE(AlarmTitle(entry.id).isEmpty());
        EXPECT_NE(AlarmTitle(entry.id, WindowLanguage::English), AlarmTitle(entry.id));
    }
    EXPECT_EQ(AlarmFromName(u"concrete-warm"), std::nullopt);
    EXPECT_EQ(AlarmTitleOf(u"cooling-fast", WindowLanguage::English), "Concrete cooling too fast");
    // An id that is not in the catalogue gives no title, so a caller that reads ids from text must
    // be ready for an empty optional.
    EXPECT_EQ(AlarmTitleOf(u"concrete-warm"), std::nullopt);
}

}  // namespace
