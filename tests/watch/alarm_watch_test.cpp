// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/alarm_watch.h"
#include "watch/record_at_start.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "curing/readings_log.h"

namespace {

// Minute 0 of the runs. The offset is fixed at one hour, so neither the machine's time zone nor a
// summer-time change shifts a minute.
const QDateTime Start(QDate(2026, 12, 15), QTime(18, 0), Qt::OffsetFromUTC, 3600);

// A site's settings: heating allowed at 50 %, set point 20 °C less 2, no heating below -5 °C.
const ControllerSettings Heating{50, 20, 1, 5, 2, 3};

// One thing that happens at a minute of the run: a poll that stored these readings, a status
// read that also brings the settings, or a poll that stored nothing.
struct Step {
    int minute;
    enum class Kind { Poll, Status, Failed } kind = Kind::Poll;
    int concrete = 10;
    int ambient = 3;
    int current = 8;
    // Handed on by Play only for a Status step; in the other kinds it has no effect.
    ControllerSettings settings = Heating;
};

Step Poll(int minute, int concrete, int ambient = 3, int current = 8) {
    return {minute, Step::Kind::Poll, concrete, ambient, current};
}
Step Status(int minute, int concrete, ControllerSettings settings = Heating) {
    // The current is 0 A, so while heating is expected a status read already counts as the first
    // of two idle readings: Status(0, 10) and an idle poll at minute 1 raise heater-idle at 1.
    return {minute, Step::Kind::Status, concrete, 3, 0, settings};
}
Step Failed(int minute) {
    return {minute, Step::Kind::Failed};
}

// The alarm changes as "+id@minute" and "-id@minute", in order.
std::string Play(AlarmWatch& watch, const std::vector<Step>& steps) {
    // Starts empty at each call while the watch keeps its state, so a second Play on the same
    // watch gives only the changes made by its own steps.
    std::string episodes;
    for (const Step& step : steps) {
        const QDateTime when = Start.addSecs(step.minute * 60);
        std::vector<AlarmChange> changes;
        if (step.kind == Step::Kind::Failed) {
            changes = watch.PollFailed(when);
        } else {
            StoredReading reading{.time = when,
                                  .kind = step.kind == Step::Kind::Status
                                              ? StoredReading::Kind::Status
                                              : StoredReading::Kind::Poll,
                                  .readings = {step.concrete, step.ambient, 0, step.current}};
            // A poll leaves the settings unset, so the heater is judged by those the watch was
            // given last.
            if (step.kind == Step::Kind::Status) reading.settings = step.settings;
            changes = watch.Take(reading);
        }
        for (const AlarmChange& change : changes) {
            EXPECT_EQ(change.time, when);
            // A change caused by a failed poll has no moment, since no reading came with it.
            EXPECT_EQ(change.moment.has_value(), step.kind != Step::Kind::Failed);
            if (!episodes.empty()) episodes += ' ';
            // One step can bring several changes; they share its minute and stand in the order the
            // watch returned them, as in "-concrete-cold@31 +concrete-hot@31".
            episodes += (change.raised ? "+" : "-") + AlarmName(change.id).toStdString() + '@' +
                        std::to_string(step.minute);
        }
    }
    return episodes;
}

struct AlarmCase {
    const char* what;
    std::vector<Step> steps;
    const char* episodes;

    // Google Test finds this by argument-dependent lookup and prints the description for a
    // parameter instead of its raw bytes.
    friend void PrintTo(const AlarmCase& c, std::ostream* out) { *out << c.what; }
};

class AlarmTableTest : public testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmTableTest, RaisesAndClearsEachEpisodeOnce) {
    AlarmWatch watch(PourLimits{});  // 5 °C, 65 °C, 3 °C an hour
    EXPECT_EQ(Play(watch, GetParam().steps), GetParam().episodes);
}

// Cold and hot need two readings in a row to raise and two to clear, with a degree of slack: at a
// minimum of 5 °C, 4 and 4 raise, 5 does neither, 6 and 6 clear. Cooling raises and clears on a
// single reading, measured against the newest one 60 to 75 minutes old: at minute 72 that is
// minute 10, so 20 to 17 °C loses 3 and passes, while 21 to 17 loses 4 and raises. The heater is
// expected to draw only below 20 - 2 = 18 °C. Silence takes three failed polls in a row and ends
// with one reading.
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
        std::string name = info.param.what;
        // Google Test accepts only letters, digits and underscores in a test name, and the names
        // must differ, so two descriptions may not differ in punctuation alone. The cast is needed
        // because std::isalnum is undefined for a negative char.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(AlarmWatchTest, SettingsSentCountAsTheControllersSettings) {
    AlarmWatch watch(PourLimits{});
    // No status read follows, so the settings sent are the only ones the watch has. Without them
    // the two idle polls would bring no judgement.
    watch.SettingsSent(Heating);
    EXPECT_EQ(Play(watch, {Poll(0, 10, 3, 0), Poll(1, 10, 3, 0)}), "+heater-idle@1");
    // Heating is no longer allowed, so the next poll clears the alarm although the heater still
    // draws nothing.
    watch.SettingsSent({50, 20, 0, 5, 2, 3});
    EXPECT_EQ(Play(watch, {Poll(2, 10, 3, 0)}), "-heater-idle@2");
}

TEST(AlarmWatchTest, ThePourFilesLimitsAreTheOnesJudged) {
    AlarmWatch watch(PourLimits{.minConcrete = 10, .maxConcrete = 30, .maxCoolingPerHour = 1});
    // With a minimum of 10 and a maximum of 30, the 31 °C at minutes 30 and 31 is both twice warm
    // and twice hot, so one alarm clears as the other raises. At 91 the reading of minute 31 is an
    // hour old: 31 to 29 loses 2, over the limit of 1. That 29 is the first reading a degree below
    // the maximum, so hot stays raised. The default limits would raise nothing here.
    EXPECT_EQ(Play(watch, {Poll(0, 9), Poll(1, 9), Poll(30, 31), Poll(31, 31), Poll(91, 29)}),
              "+concrete-cold@1 -concrete-cold@31 +concrete-hot@31 +cooling-fast@91");
}

// A program started again on its record goes on from the alarms the record left raised.
TEST(AlarmWatchTest, ARestartKeepsWhatTheRecordLeftRaised) {
    QTemporaryDir folder;
    const QString path = folder.filePath("curing.csv");
    {
        QString error;
        // The log and the first watch live only in this block, so what the second watch knows
        // afterwards can come only from the file.
        auto log = ReadingsLog::Open(path, &error);
        ASSERT_TRUE(log);
        AlarmWatch before(PourLimits{});
        for (const Step& step : {Poll(0, 20), Poll(5, 4), Poll(10, 4), Poll(15, 4)}) {
            const StoredReading reading{.time = Start.addSecs(step.minute * 60),
                                        .readings = {step.concrete, 3, 0, 8}};
            log->LogPoll(reading.time, reading.readings);
            for (const AlarmChange& change : before.Take(reading))
                log->LogAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        }
        // Three failed polls raise the silence at minute 18. Cold was raised at minute 10, the
        // second reading of 4 °C, which makes the two alarms expected below.
        for (int minute : {16, 17, 18})
            for (const AlarmChange& change : before.PollFailed(Start.addSecs(minute * 60)))
                log->LogAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        ASSERT_EQ(before.Raised().size(), 2u);
    }
    // The new watch needs both the alarms and the readings of the record. At minute 60 the reading
    // an hour old is the 20 °C of minute 0, read before the restart: 20 to 3 loses 17 and raises
    // cooling-fast. Cold clears only at 62, the second reading of 6 °C.
    AlarmWatch after(PourLimits{});
    ASSERT_TRUE(std::holds_alternative<RecordReading>(
        ReadRecordAtStart(path, std::nullopt, {.alarms = &after})));
    ASSERT_EQ(after.Raised().size(), 2u);
    // The restored time is that of the raise, not of the last cold reading at minute 15 nor of the
    // restart.
    EXPECT_EQ(after.Raised().at(AlarmId::ConcreteCold), Start.addSecs(10 * 60));
    EXPECT_EQ(after.Raised().at(AlarmId::ControllerSilent), Start.addSecs(18 * 60));
    // Still cold: no second line; the silence ends with the first reading. The reading of an
    // hour before the restart judges the cooling.
    EXPECT_EQ(Play(after, {Poll(19, 4), Poll(20, 3), Poll(60, 3), Poll(61, 6), Poll(62, 6)}),
              "-controller-silent@19 +cooling-fast@60 -concrete-cold@62");
}

// A clock that went back leaves the hour before it behind: readings from before the step are no
// measure of the cooling after it, and a record whose time goes back again and again (a month
// pasted twelve times) would otherwise keep every reading since the first step.
TEST(AlarmWatchTest, TheClockGoingBackStartsTheHourAfresh) {
    AlarmWatch watch(PourLimits{});
    std::vector<Step> steps;
    for (int minute = 0; minute <= 120; minute += 5) steps.push_back(Poll(minute, 30));
    // The time steps back from minute 120 to 70. Were the earlier readings kept, this first one
    // would be judged against the 30 °C of minute 10 and raise at once.
    for (int minute = 70; minute <= 125; minute += 5) steps.push_back(Poll(minute, 20));
    // At 130 the reading of minute 70 is just an hour old: 20 to 14 loses 6 against a limit of 3.
    // The later readings still lose 6, so nothing clears.
    for (int minute = 130; minute <= 140; minute += 5) steps.push_back(Poll(minute, 14));
    // After the step the hour starts again at minute 70: the cooling is judged from minute 130,
    // not against the 30 °C read before the step.
    EXPECT_EQ(Play(watch, steps), "+cooling-fast@130");
}

TEST(AlarmWatchTest, ARecordThatCannotBeReadSaysWhyAndAMissingOneRestoresNothing) {
    QTemporaryDir folder;
    AlarmWatch watch(PourLimits{});
    // A record that does not exist yet counts as read, as on a first start; only one that is there
    // but cannot be read gives the reason as a string.
    EXPECT_TRUE(std::holds_alternative<RecordReading>(
        ReadRecordAtStart(folder.filePath("new.csv"), std::nullopt, {.alarms = &watch})));
    const auto folderRead = ReadRecordAtStart(folder.path(), std::nullopt, {.alarms = &watch});
    ASSERT_TRUE(std::holds_alternative<QString>(folderRead));
    EXPECT_EQ(std::get<QString>(folderRead), "it is a folder");
    EXPECT_TRUE(watch.Raised().empty());
}

TEST(AlarmWatchTest, NamesGoBothWays) {
    for (AlarmId id : AllAlarms) {
        // The record holds alarms by name, so a name that did not lead back to its id could not be
        // restored after a restart.
        EXPECT_EQ(AlarmFromName(AlarmName(id)), id);
        EXPECT_FALSE(AlarmTitle(id).isEmpty());
    }
    EXPECT_EQ(AlarmFromName("concrete-warm"), std::nullopt);
}

}  // namespace
