// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/alarm_notices.h"

#include <gtest/gtest.h>

namespace {

// Compares the notice, log line and status line of an alarm with their exact text, so a changed
// word, decimal separator or time format fails here. The tests share one fixed moment with its own
// offset, +01:00, which keeps the expected times independent of the machine's time zone.
const QDateTime When(QDate(2026, 12, 15), QTime(22, 14, 5), Qt::OffsetFromUTC, 3600);

// The default 4.5 is below the first test's minimum of 5 and has a fraction, so it shows the
// separator: "4,5" for the operator, "4.5" in the log.
AlarmChange Change(AlarmId id, bool raised, double concrete = 4.5) {
    return {id, raised, When,
            CuringRecord{RecordTime(When), When.toMSecsSinceEpoch(), 3600, concrete, -2, 0}};
}

TEST(AlarmNoticesTest, TheOperatorReadsTheCauseWithTheLimitInCzech) {
    const PourLimits limits{.minConcrete = 5, .maxConcrete = 65, .maxCoolingPerHour = 2.5};
    const AlarmNotice cold = OperatorNotice(Change(AlarmId::ConcreteCold, true), limits, "strop");
    EXPECT_EQ(cold.title, "strop: Beton je příliš studený");
    EXPECT_EQ(cold.text, "Teplota betonu 4,5 °C, nejméně 5 °C.");
    EXPECT_EQ(OperatorNotice(Change(AlarmId::CoolingFast, true), limits, "strop").text,
              "Teplota betonu 4,5 °C, za hodinu smí klesnout nejvýše o 2,5 °C.");
    // 6 °C is back above the minimum of 5; the mark for a cleared alarm stands between the pour's
    // name and the alarm's title.
    EXPECT_EQ(OperatorNotice(Change(AlarmId::ConcreteCold, false, 6), limits, "strop").title,
              "strop: pominulo – Beton je příliš studený");
    // Built by hand because Change() always attaches a reading, and a silent controller has none
    // to quote.
    const AlarmNotice silent = OperatorNotice(
        AlarmChange{AlarmId::ControllerSilent, true, When, std::nullopt}, limits, "strop");
    EXPECT_EQ(silent.text, "Regulátor 3× po sobě neodpověděl.");
}

TEST(AlarmNoticesTest, TheLogLineSaysWhenWhatAndTheReadings) {
    EXPECT_EQ(AlarmLogLine(Change(AlarmId::HeaterIdle, true)),
              "2026-12-15T22:14:05+01:00 alarm raised: heater-idle (heater not heating): "
              "concrete 4.5 °C, ambient -2 °C, current 0 A");
    // With no reading the line ends after the alarm's name, without a colon or empty values.
    EXPECT_EQ(AlarmLogLine({AlarmId::ControllerSilent, false, When, std::nullopt}),
              "2026-12-15T22:14:05+01:00 alarm cleared: controller-silent (controller silent)");
}

TEST(AlarmNoticesTest, TheStatusLineListsTheRaisedAlarmsWithSinceWhen) {
    EXPECT_EQ(RaisedAlarmsLine({}), "");
    // The second alarm is 3600 s later, so 22:14 becomes 23:14: each alarm carries its own time.
    EXPECT_EQ(
        RaisedAlarmsLine(
            {{AlarmId::ConcreteCold, When}, {AlarmId::ControllerSilent, When.addSecs(3600)}}),
        "Alarm: Beton je příliš studený od 15.12. 22:14; Regulátor neodpovídá od 15.12. 23:14");
    // The window in English names its alarms in English (its other words come from its
    // translator, which this test does not install).
    EXPECT_EQ(RaisedAlarmsLine({{AlarmId::CoolingFast, When}}, WindowLanguage::English),
              "Alarm: Concrete cooling too fast od 15.12. 22:14");
    EXPECT_EQ(OperatorNotice(Change(AlarmId::ConcreteHot, true), PourLimits{}, "strop",
                             WindowLanguage::English)
                  .title,
              "strop: Concrete too hot");
}

}  // namespace
