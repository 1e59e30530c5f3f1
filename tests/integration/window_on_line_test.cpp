// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "controller/protocol.h"
#include "exchange_wait.h"
#include "fixed_environment.h"
#include "link/serial_driver.h"
#include "recording_notices.h"
#include "sim/simulator.h"
#include "window/pokus1.h"
#include "wired_record.h"

namespace {

// The whole program's path: the window's handlers, the real serial code on a pseudo-terminal,
// and the simulated controller at the other end.
class WindowOnLineTest : public testing::Test {
  protected:
    // The driver and the notices are installed before the window is built, so the window finds the
    // pseudo-terminal and the recorder in place from its constructor on.
    void SetUp() override {
        ftdi::InstallDriver(
            std::make_shared<SerialDriver>(QString::fromStdString(controller.SlavePath())));
        InstallNotices(notices);
        form = std::make_unique<TForm1>(FixedEnvironment(notices));
    }
    // The window goes first, while the driver and the notices it may still use are installed.
    void TearDown() override {
        form.reset();
        ftdi::InstallDriver(nullptr);
        UninstallNotices();
    }

    // Presses the button with this object name and returns once the exchange is over, so the
    // checks that follow see its result. The name must match a button: findChild gives null
    // otherwise.
    void Click(const char* name) {
        QTest::mouseClick(form->findChild<QPushButton*>(name), Qt::LeftButton);
        WaitForExchange(*form);
    }
    QString Caption(const char* name) { return form->findChild<QLabel*>(name)->text(); }

    SimulatedController controller;
    RecordingNotices notices;
    std::unique_ptr<TForm1> form;
};

// The readings 2 and 5 share one caption, 2,5°C, and the setting held as 8 is shown as -8°C.
TEST_F(WindowOnLineTest, StatusReadShowsWhatTheControllerHolds) {
    controller.SetReadings({17, 2, 5, 11});
    controller.SetSettings({60, 24, 1, 8, 4, 2});
    Click("Button5");
    EXPECT_TRUE(notices.events.empty());
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 17°C");
    EXPECT_EQ(Caption("Label9"), "Okolní teplota 2,5°C");
    EXPECT_EQ(Caption("Label8"), "Proud výstupním vedením 11A");
    EXPECT_EQ(Caption("Label6"), "Vytápěni zapnuto");
    EXPECT_EQ(Caption("Label13"), "60%");
    EXPECT_EQ(Caption("Label25"), "-8°C");
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{60, 24, 1, 8, 4, 2}));
}

TEST_F(WindowOnLineTest, SendStoresTheWindowsSettingsInTheController) {
    controller.SetSettings({60, 24, 1, 8, 4, 2});
    Click("Button5");
    // The controller is blanked after the window has read it, so the values found there below can
    // come only from the send.
    controller.SetSettings({});
    Click("Button6");
    EXPECT_EQ(controller.Snapshot().settings, (SimulatedSettings{60, 24, 1, 8, 4, 2}));
    EXPECT_EQ(notices.events, std::vector<std::string>{"beep"});
}

TEST_F(WindowOnLineTest, ClockSetStoresTheClockInTheController) {
    Click("Button1");
    EXPECT_EQ(controller.Snapshot().clock, (std::array<std::uint8_t, 6>{5, 9, 7, 3, 10, 25}));
    EXPECT_EQ(notices.Beeps(), 2);
}

// The controller holds 5 as its third reading, yet the window keeps 0 there: a poll does not bring
// that value.
TEST_F(WindowOnLineTest, PollingTickStoresTheReadings) {
    controller.SetReadings({19, 3, 5, 7});
    Tick(*form);
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{19, 3, 0, 7}));
}

// A controller that answers short: the positions it did not send keep what the window held, on
// the screen, in the next send and in the record.
TEST_F(WindowOnLineTest, ShortRepliesChangeOnlyWhatTheyCarry) {
    // Declared before the record, so the folder is removed after the record is gone.
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("curing.csv"));
    const WiredRecord wired(*form, path, notices);

    controller.SetReadings({17, 2, 5, 11});
    controller.SetSettings({60, 24, 1, 8, 4, 2});
    Click("Button5");
    // All values differ from the first read, so a position wrongly taken as received would show.
    // With two bytes sent, 30 and 6 are new while 5 and 11 stay, hence 6,5°C below.
    controller.SetReadings({30, 6, 9, 13});
    controller.SetSettings({0, 0, 0, 0, 0, 0});
    controller.SetBehaviour({.replyLength = 2});
    Click("Button5");
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{30, 6, 5, 11}));
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{60, 24, 1, 8, 4, 2}));
    EXPECT_EQ(Caption("Label8"), "Proud výstupním vedením 11A");
    EXPECT_EQ(Caption("Label9"), "Okolní teplota 6,5°C");

    // An empty reply to a poll and to a status read changes nothing: the 30 stays.
    controller.SetBehaviour({.replyLength = 0});
    Tick(*form);
    Click("Button5");
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 30°C");
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{30, 6, 5, 11}));

    controller.SetBehaviour({});
    Click("Button6");
    EXPECT_EQ(controller.Snapshot().settings, (SimulatedSettings{60, 24, 1, 8, 4, 2}));
    EXPECT_EQ(notices.events, std::vector<std::string>{"beep"});

    QFile record(path);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Four reads, three by status and one by poll, follow the line at index 0; the send adds none.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[2].endsWith(",status,30,6.5,11,60,24,1,-8,4,2")) << lines[2].toStdString();
    // A poll's row gives 6 where the status row gives 6.5, and leaves the six settings empty.
    EXPECT_TRUE(lines[3].endsWith(",poll,30,6,11,,,,,,")) << lines[3].toStdString();
}

}  // namespace
