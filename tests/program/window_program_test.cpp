// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_program.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include "notification_stand_in.h"
#include "wait_until.h"

namespace {

// The pour file a site would give: its name and the mix's calibration.
constexpr std::string_view PourText = R"(
[pour]
name = "strop"
[strength]
points = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]
target_mpa = 5
)";

bool Shown(const StandInService& service, const QString& title) {
    return std::any_of(service.calls.begin(), service.calls.end(),
                       [&](const StandInService::Call& call) { return call.title == title; });
}

// A desktop on a bus of the test's own, and a record in a folder of its own.
class WindowProgramTest : public testing::Test {
  protected:
    void SetUp() override {
        QDBusConnection desktop = bus.Connect(QStringLiteral("desktop"));
        ASSERT_TRUE(desktop.isConnected());
        ASSERT_TRUE(desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           &standIn, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    std::optional<ReadingsLog> OpenRecord() {
        QString error;
        std::optional<ReadingsLog> log = ReadingsLog::Open(path, &error);
        EXPECT_TRUE(log) << error.toStdString();
        return log;
    }

    CuringRecordFile Record() const {
        QFile record(path);
        EXPECT_TRUE(record.open(QIODevice::ReadOnly));
        return ParseCuringRecord(record.readAll());
    }

    PrivateBus bus;
    StandInService standIn;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("strop.csv"));
};

// The program as its main wires it, on a simulated cold night: the alarm the night raises
// reaches the record, the chart's alarm line and the desktop, and the strength line follows the
// stored readings.
TEST_F(WindowProgramTest, AColdNightsAlarmReachesTheRecordTheChartAndTheDesktop) {
    auto pour = ParsePour(PourText, folder.filePath(QStringLiteral("pour.toml")));
    ASSERT_TRUE(std::holds_alternative<Pour>(pour)) << std::get<QString>(pour).toStdString();
    WindowProgram program({.pour = std::get<Pour>(pour),
                           .simulate = true,
                           .play = SiteCause::ColdNight,
                           .chart = true,
                           .logPath = path,
                           .judgesAlarms = true},
                          OpenRecord(), bus.Connect(QStringLiteral("window")));
    program.Show();
    ASSERT_NE(program.Chart(), nullptr);
    auto* alarms = program.Chart()->findChild<QLabel*>(QStringLiteral("Alarms"));
    auto* strength = program.Chart()->findChild<QLabel*>(QStringLiteral("Strength"));
    ASSERT_NE(alarms, nullptr);
    ASSERT_NE(strength, nullptr);
    EXPECT_TRUE(strength->isHidden());  // nothing stored yet

    QTest::mouseClick(program.Window().findChild<QPushButton*>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    ASSERT_TRUE(WaitUntil(
        [this] { return Shown(standIn, QStringLiteral("strop: Beton je příliš studený")); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(alarms->text().startsWith(QStringLiteral("Alarm: Beton je příliš studený od ")))
        << alarms->text().toStdString();
    EXPECT_FALSE(strength->isHidden());
    EXPECT_TRUE(strength->text().startsWith(QStringLiteral("Odhad pevnosti: ")))
        << strength->text().toStdString();

    const CuringRecordFile read = Record();
    ASSERT_EQ(read.alarms.size(), 1u);
    EXPECT_EQ(read.alarms.front().id, "concrete-cold");
    EXPECT_TRUE(read.alarms.front().raised);
    EXPECT_GE(read.records.size(), 2u);  // the two cold readings before it
}

// Without a pour file the window judges no alarm: the same cold night is recorded and drawn,
// with no alarm line in the record or under the chart and nothing on the desktop.
TEST_F(WindowProgramTest, WithoutAPourFileTheColdNightRaisesNoAlarm) {
    WindowProgram program(
        {.simulate = true, .play = SiteCause::ColdNight, .chart = true, .logPath = path},
        OpenRecord(), bus.Connect(QStringLiteral("window")));
    program.Show();
    auto* alarms = program.Chart()->findChild<QLabel*>(QStringLiteral("Alarms"));
    ASSERT_NE(alarms, nullptr);
    QTest::mouseClick(program.Window().findChild<QPushButton*>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    // Past the reading that raised the alarm with a pour file.
    ASSERT_TRUE(
        WaitUntil([this] { return Record().records.size() >= 3; }, std::chrono::seconds(60)));
    QTest::qWait(200);
    const CuringRecordFile read = Record();
    EXPECT_TRUE(read.alarms.empty());
    EXPECT_LT(read.records.back().concrete, 5);  // as cold as the night that raised it
    EXPECT_TRUE(alarms->isHidden() || alarms->text().isEmpty()) << alarms->text().toStdString();
    EXPECT_TRUE(standIn.calls.empty());
}

}  // namespace
