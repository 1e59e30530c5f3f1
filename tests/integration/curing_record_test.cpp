// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "exchange_wait.h"
#include "link/serial_driver.h"
#include "recording_notices.h"
#include "sim/simulator.h"
#include "window/pokus1.h"
#include "wired_record.h"

namespace {

// The simulated concrete heats, the window polls it, and the record shows the curve.
TEST(CuringRecordTest, PollingALivingControllerRecordsACurveThatMoves) {
    SimulatedController controller;
    // A set point the concrete cannot reach keeps it heating, so the curve only rises however
    // late the polls come.
    controller.SetSettings({100, 60, 1, 5, 2, 3});
    // An hour a wall second: each 100 ms between polls is six minutes of curing.
    controller.StartModel(ConcreteModel(5.0, 3.5), 3600);
    ftdi::InstallDriver(
        std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
    RecordingNotices notices;
    InstallNotices(notices);

    QTemporaryDir folder;
    const QString path = folder.filePath("curing.csv");
    {
        TForm1 form(WindowEnvironment{.notices = notices});
        const WiredRecord record(form, path, notices);
        QTest::mouseClick(form.findChild<QPushButton*>("Button5"), Qt::LeftButton);
        WaitForExchange(form);
        for (int tick = 0; tick < 4; ++tick) {
            QTest::qWait(100);
            Tick(form);
        }
    }
    ftdi::InstallDriver(nullptr);
    UninstallNotices();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QString::fromLatin1(RecordHeader()));
    EXPECT_EQ(lines[1].section(u',', 1, 1), "status");
    EXPECT_EQ(lines[1].section(u',', 5), "100,60,1,-5,2,3");
    std::vector<int> concrete;
    for (const QString& line : lines.mid(2)) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(line.section(u',', 1, 1), "poll");
        EXPECT_EQ(line.section(u',', 4, 4), "16");  // heating at full power
        concrete.push_back(line.section(u',', 2, 2).toInt());
    }
    EXPECT_TRUE(std::is_sorted(concrete.begin(), concrete.end()))
        << lines.join(u'\n').toStdString();
    EXPECT_GT(concrete.back(), concrete.front());
    EXPECT_TRUE(notices.events.empty());
}

}  // namespace
