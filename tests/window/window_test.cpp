// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "wait_until.h"
#include "window/window_notices.h"
#include "window_fixture.h"
#include "wired_record.h"

namespace {

using Bytes = ScriptedDriver::Bytes;
using Box = RecordingNotices::Box;

// What the recording notices log when the device cannot be opened: the beep first, then the box as
// its kind, a colon and its text. The tests compare the whole list, so one more beep, box or frame
// fails them too.
const std::vector<std::string> MissingDevice{"beep", "warning: Není připojené zařízení!"};

// Status reply bytes: concrete, ambient whole, ambient fraction, current, heating allowed,
// illumination, power, set point, no-heat limit, hysteresis.
Bytes Status(std::uint8_t heating, std::uint8_t backlight, std::uint8_t power,
             std::uint8_t setpoint, std::uint8_t noHeat, std::uint8_t hysteresis) {
    // The four readings are fixed, so a read of such a reply shows 21 °C for the concrete whatever
    // the settings are. Status(0, 4, 50, 0, 15, 1) gives 21, 4, 7, 12, 0, 4, 50, 0, 15, 1; the
    // length byte, 10, that precedes them on the line is added by ControllerAnswers, or by a test
    // that answers by hand.
    return {21, 4, 7, 12, heating, backlight, power, setpoint, noHeat, hysteresis};
}

// The frames of one send, with the values in the member order of ControllerSettings: power, set
// point, heating, no-heat limit, hysteresis, backlight. The status reply has another order, so the
// two must not be mixed up. The first five are numbered 1 to 5 after a 1, the backlight goes as 2,
// 1: {70, 20, 1, 5, 3, 2} starts with 0x40, 1, 1, 70, 0 and ends with 0x40, 2, 1, 2, 0.
std::vector<Bytes> ParameterFrames(std::array<std::uint8_t, 6> values) {
    return {{0x40, 1, 1, values[0], 0}, {0x40, 1, 2, values[1], 0}, {0x40, 1, 3, values[2], 0},
            {0x40, 1, 4, values[3], 0}, {0x40, 1, 5, values[4], 0}, {0x40, 2, 1, values[5], 0}};
}

// The logged form of the box for a text that is no integer. The text stands between doubled single
// quotes, not double quotes: "5,5" gives error: ''5,5'' is not a valid integer value.
std::string ConversionBox(const char* text) {
    return "error: ''" + std::string(text) + "'' is not a valid integer value.";
}

using WindowTest = WindowFixture;

// The clock labels still show their own names because no tick of Timer1 has run yet; it is active,
// but its first second has not passed.
TEST_F(WindowTest, StartsOnTheDevicePageWithHeldValuesAtZeroWhateverTheControlsShow) {
    EXPECT_EQ(form->windowTitle(), "Ovládání");
    EXPECT_FALSE(form->windowIcon().pixmap(32).isNull());
    EXPECT_EQ(form->size(), QSize(353, 541));
    EXPECT_EQ(Find<QTabWidget>("TabbedNotebook1")->currentIndex(), 1);
    EXPECT_EQ(Caption("Label3"), "Label3");
    EXPECT_EQ(Caption("Label4"), "Label4");
    EXPECT_EQ(Caption("Label6"), "Vytápění vypnuto");
    EXPECT_EQ(Caption("Label25"), "-15°C");
    EXPECT_TRUE(Radio("RadioButton1")->isChecked());
    EXPECT_TRUE(Radio("RadioButton5")->isChecked());
    EXPECT_EQ(Bar("TrackBar5")->value(), 1);
    EXPECT_EQ(Bar("TrackBar4")->value(), 0);
    EXPECT_EQ(Button("Button2")->text(), "Zapnout");
    EXPECT_TRUE(Button("Button1")->isEnabled());
    EXPECT_EQ(Find<QSpinBox>("SpinEdit1")->value(), 5);

    EXPECT_TRUE(Timer("Timer1")->isActive());
    EXPECT_EQ(Timer("Timer1")->interval(), 1000);
    EXPECT_FALSE(Timer("Timer2")->isActive());
    EXPECT_EQ(Timer("Timer2")->interval(), 1000);

    // The controls and the held values disagree until a handler runs. The no-heat bar at 0 shows
    // -15 °C while the held limit is 0, and the hysteresis bar stands at 1 while 0 is held.
    EXPECT_EQ(form->HeldSettings(), ControllerSettings{});
    EXPECT_EQ(form->HeldReadings(), ControllerReadings{});
}

TEST_F(WindowTest, ClockLabelsShowTheLocaleTexts) {
    // Calls the tick's handler directly, so that the test need not wait a second for the timer.
    form->Timer1Timer();
    EXPECT_EQ(Caption("Label3"), "9:05:07");
    EXPECT_EQ(Caption("Label4"), "25.3.2010");
}

// What goes out is the held values, not the positions of the controls. With no control touched,
// the hysteresis is sent as 0 although its bar stands at 1. The beep is the last event, so it
// comes after the sixth frame has been taken.
TEST_F(WindowTest, SendRightAfterStartSendsSixZeros) {
    ControllerAnswers({});
    Click("Button6");
    EXPECT_EQ(driver->written, ParameterFrames({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(notices.events.back(), "beep");
    EXPECT_EQ(notices.Beeps(), 1);
    EXPECT_TRUE(Button("Button6")->isEnabled());
}

TEST_F(WindowTest, OperatorsSettingsGoOutInTheirOrder) {
    ControllerAnswers({});
    // Each bar has its own scale: position 7 is 70 % power, 10 is a set point of 20 °C, 10 on the
    // no-heat bar is 10 - 15 = -5 °C, and 3 is a hysteresis of 3 °C. The no-heat limit is held and
    // sent without its sign, as 5.
    Bar("TrackBar2")->setValue(7);
    Bar("TrackBar3")->setValue(10);
    Select("RadioButton4");
    EXPECT_EQ(Caption("Label6"), "Vytápěni zapnuto");
    // Moving a bar or choosing a mode only changes the held settings; nothing may reach the
    // controller before the send button.
    EXPECT_TRUE(driver->written.empty());
    Bar("TrackBar4")->setValue(10);
    Bar("TrackBar5")->setValue(3);
    Select("RadioButton2");
    EXPECT_EQ(Caption("Label13"), "70%");
    EXPECT_EQ(Caption("Label14"), "20°C");
    EXPECT_EQ(Caption("Label25"), "-5°C");
    EXPECT_EQ(Caption("Label26"), "3°C");

    Click("Button6");
    EXPECT_EQ(driver->written, ParameterFrames({70, 20, 1, 5, 3, 2}));
}

TEST_F(WindowTest, BarsFollowTheKeyboard) {
    QSlider* bar = Bar("TrackBar4");
    bar->setFocus();
    // End takes the bar to 15, its highest position, and the held limit is 15 minus the position:
    // 15 gives 0 °C and a held 0, one step left gives 14 and -1 °C, and Home gives 0 and a held
    // 15.
    QTest::keyClick(bar, Qt::Key_End);
    EXPECT_EQ(Caption("Label25"), "0°C");
    EXPECT_EQ(form->HeldSettings().NoHeatLimit, 0);
    QTest::keyClick(bar, Qt::Key_Left);
    EXPECT_EQ(Caption("Label25"), "-1°C");
    QTest::keyClick(bar, Qt::Key_Home);
    EXPECT_EQ(form->HeldSettings().NoHeatLimit, 15);
}

// The alarms judge the heater by the settings the controller took; a send that failed changed
// nothing there.
TEST_F(WindowTest, SettingsTheControllerTookAreSaidOnce) {
    std::vector<ControllerSettings> sent;
    QObject::connect(form.get(), &TForm1::SettingsSent,
                     [&sent](const ControllerSettings& settings) { sent.push_back(settings); });
    DeviceMissing();
    Click("Button6");
    EXPECT_TRUE(sent.empty());

    // The same window now reaches the controller. The signal comes once for the whole send, not
    // once for each of its six frames, and carries the power chosen after the failure.
    driver->openStatus = ftdi::status::Ok;
    ControllerAnswers({});
    Bar("TrackBar2")->setValue(7);
    Click("Button6");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].PowerPercent, 70);
}

TEST_F(WindowTest, SendWithoutDeviceOnlyWarnsAndEnablesTheButtonAgain) {
    DeviceMissing();
    Click("Button6");
    EXPECT_EQ(notices.events, MissingDevice);
    EXPECT_TRUE(driver->written.empty());
    EXPECT_TRUE(Button("Button6")->isEnabled());
}

// The driver asks for an answer once per frame, so the state of the button is sampled six times,
// once for each parameter. A button enabled again too early, or disabled too late, puts a true
// among them.
TEST_F(WindowTest, SendButtonIsDisabledWhileTheSendRuns) {
    std::vector<bool> enabledDuringSend;
    driver->answer = [&](std::span<const std::uint8_t>) {
        enabledDuringSend.push_back(Button("Button6")->isEnabled());
        return Bytes{ParameterAck};
    };
    Click("Button6");
    EXPECT_EQ(enabledDuringSend, std::vector<bool>(6, false));
    EXPECT_TRUE(Button("Button6")->isEnabled());
}

// A read that fails still refreshes the controls, from the held values. These are zeros here, so
// the no-heat bar goes to 15 - 0 = 15 and shows 0 °C, and a hysteresis of 0 leaves its bar at 1,
// the lowest position. The backlight code 0 belongs to no button, so RadioButton1 stays checked.
TEST_F(WindowTest, StatusReadWithoutDeviceShowsTheHeldZeros) {
    DeviceMissing();
    Click("Button5");
    EXPECT_EQ(notices.events, MissingDevice);
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 0°C");
    EXPECT_EQ(Caption("Label8"), "Proud výstupním vedením 0A");
    EXPECT_EQ(Caption("Label9"), "Okolní teplota 0,0°C");
    // The spelling differs from the caption the window starts with, "Vytápění vypnuto", so this
    // also shows that the read has written the label anew.
    EXPECT_EQ(Caption("Label6"), "Vytápěni vypnuto");
    EXPECT_TRUE(Radio("RadioButton1")->isChecked());
    EXPECT_EQ(Bar("TrackBar4")->value(), 15);
    EXPECT_EQ(Caption("Label25"), "0°C");
    EXPECT_EQ(Bar("TrackBar5")->value(), 1);
    // A status read disables the clock button, also when it fails; choosing the inner lights
    // enables it again.
    EXPECT_FALSE(Button("Button1")->isEnabled());
}

TEST_F(WindowTest, StatusReadShowsTheReplyEverywhere) {
    // Worked through: power 70 puts its bar at 70 / 10 = 7, the set point 20 at 20 / 2 = 10, the
    // no-heat limit 5 at 15 - 5 = 10 and the hysteresis 3 at 3. The ambient bytes 5 and 3 are
    // joined with a comma to 5,3.
    ControllerAnswers({21, 5, 3, 12, 1, 1, 70, 20, 5, 3});
    Click("Button5");
    EXPECT_TRUE(notices.boxes.empty());
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 21°C");
    EXPECT_EQ(Caption("Label8"), "Proud výstupním vedením 12A");
    EXPECT_EQ(Caption("Label9"), "Okolní teplota 5,3°C");
    EXPECT_EQ(Caption("Label6"), "Vytápěni zapnuto");
    EXPECT_TRUE(Radio("RadioButton3")->isChecked());
    EXPECT_TRUE(Radio("RadioButton4")->isChecked());
    EXPECT_EQ(Bar("TrackBar2")->value(), 7);
    EXPECT_EQ(Bar("TrackBar3")->value(), 10);
    EXPECT_EQ(Bar("TrackBar4")->value(), 10);
    EXPECT_EQ(Bar("TrackBar5")->value(), 3);
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{70, 20, 1, 5, 3, 1}));
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{21, 5, 3, 12}));
}

// Where the bars stand before the read, what the reply says, and what the window then holds.
struct ReadBackCase {
    // Also the name of the generated test, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* what;
    std::array<int, 4> barsBefore;  // TrackBar2 to TrackBar5
    // The ten status bytes without their length, which ControllerAnswers puts in front.
    Bytes reply;
    std::array<int, 4> barsAfter;
    // In the order of ControllerSettings, unlike the reply: power, set point, heating, no-heat
    // limit, hysteresis, backlight.
    ControllerSettings held;
    std::vector<std::string> events;  // beyond the controller's frame
};

class ReadBackTest : public WindowFixture, public testing::WithParamInterface<ReadBackCase> {};

// The read first stores the reply as it came and then sets the bars from it, in the order power,
// set point, no-heat limit, hysteresis. A bar that moves runs its handler, which writes its own
// value over the stored one. The result therefore depends on where the bars stood, and so each
// case gives their positions before the read.
TEST_P(ReadBackTest, BarsAndHeldValues) {
    const ReadBackCase& c = GetParam();
    const std::array<const char*, 4> bars{"TrackBar2", "TrackBar3", "TrackBar4", "TrackBar5"};
    for (std::size_t i = 0; i < bars.size(); ++i) Bar(bars[i])->setValue(c.barsBefore[i]);
    ControllerAnswers(c.reply);

    Click("Button5");

    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_EQ(Bar(bars[i])->value(), c.barsAfter[i]) << bars[i];
    EXPECT_EQ(form->HeldSettings(), c.held);
    // The request for the status is the one frame of a read. An error box follows it without a
    // beep, unlike the warning for a device that cannot be opened.
    std::vector<std::string> events{"frame"};
    events.insert(events.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(notices.events, events);
    // The labels are set before the bars, whatever the bars then do.
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 21°C");
}

// Power 120 asks for position 12. A bar at 4 moves to its end, 10, and its handler stores 100; a
// bar already at 10 does not move, and 120 stays. A no-heat limit of 20 asks for 15 - 20 = -5,
// which becomes 0 and in the same way stores 15 or leaves 20. Power 55 gives 5,5, no integer: the
// box comes and no bar is set. Power 40 with set point 21 sets the first bar to 4, then fails at
// 10,5. In both cases the reply's values are held in full.
INSTANTIATE_TEST_SUITE_P(Cases, ReadBackTest,
                         testing::Values(ReadBackCase{"powerOnItsBar",
                                                      {5, 0, 0, 1},
                                                      Status(0, 4, 50, 0, 15, 1),
                                                      {5, 0, 0, 1},
                                                      {50, 0, 0, 15, 1, 4},
                                                      {}},
                                         ReadBackCase{"power55Fails",
                                                      {3, 2, 4, 2},
                                                      Status(0, 4, 55, 21, 0, 3),
                                                      {3, 2, 4, 2},
                                                      {55, 21, 0, 0, 3, 4},
                                                      {ConversionBox("5,5")}},
                                         ReadBackCase{"setpoint21FailsAfterPower",
                                                      {0, 2, 4, 2},
                                                      Status(0, 4, 40, 21, 0, 3),
                                                      {4, 2, 4, 2},
                                                      {40, 21, 0, 0, 3, 4},
                                                      {ConversionBox("10,5")}},
                                         ReadBackCase{"power120MovesTheBarToItsEnd",
                                                      {4, 0, 0, 1},
                                                      Status(0, 4, 120, 0, 15, 1),
                                                      {10, 0, 0, 1},
                                                      {100, 0, 0, 15, 1, 4},
                                                      {}},
                                         ReadBackCase{"power120WithTheBarAtItsEnd",
                                                      {10, 0, 0, 1},
                                                      Status(0, 4, 120, 0, 15, 1),
                                                      {10, 0, 0, 1},
                                                      {120, 0, 0, 15, 1, 4},
                                                      {}},
                                         ReadBackCase{"noHeat20MovesTheBarToZero",
                                                      {0, 0, 7, 1},
                                                      Status(0, 4, 0, 0, 20, 1),
                                                      {0, 0, 0, 1},
                                                      {0, 0, 0, 15, 1, 4},
                                                      {}},
                                         ReadBackCase{"noHeat20WithTheBarAtZero",
                                                      {0, 0, 0, 1},
                                                      Status(0, 4, 0, 0, 20, 1),
                                                      {0, 0, 0, 1},
                                                      {0, 0, 0, 20, 1, 4},
                                                      {}},
                                         ReadBackCase{"hysteresis0MovesTheBarToOne",
                                                      {0, 0, 0, 3},
                                                      Status(0, 4, 0, 0, 15, 0),
                                                      {0, 0, 0, 1},
                                                      {0, 0, 0, 15, 1, 4},
                                                      {}},
                                         ReadBackCase{"hysteresis0WithTheBarAtOne",
                                                      {0, 0, 0, 1},
                                                      Status(0, 4, 0, 0, 15, 0),
                                                      {0, 0, 0, 1},
                                                      {0, 0, 0, 15, 0, 4},
                                                      {}},
                                         ReadBackCase{"unknownModesStayStored",
                                                      {0, 0, 0, 1},
                                                      Status(2, 5, 0, 0, 15, 1),
                                                      {0, 0, 0, 1},
                                                      {0, 0, 2, 15, 1, 5},
                                                      {}}),
                         [](const auto& info) { return info.param.what; });

TEST_F(WindowTest, ConversionErrorBoxCarriesTheApplicationsTitleAndTheWindowCarriesOn) {
    ControllerAnswers(Status(0, 4, 55, 0, 15, 1));
    Click("Button5");
    ASSERT_EQ(notices.boxes.size(), 1u);
    EXPECT_EQ(notices.boxes[0].kind, Box::Kind::Error);
    EXPECT_EQ(notices.boxes[0].title, QGuiApplication::applicationDisplayName().toStdString());

    // A read after the error works as usual: power 50 puts the bar at 5, and the count of boxes
    // stays at one.
    ControllerAnswers(Status(0, 4, 50, 0, 15, 1));
    Click("Button5");
    EXPECT_EQ(Bar("TrackBar2")->value(), 5);
    EXPECT_EQ(notices.boxes.size(), 1u);
}

// Heating is switched on first, so that a code of 2 treated as off would show in the button and
// the label. The code itself is still held, and would go out with the next send.
TEST_F(WindowTest, HeatingCodesOtherThanOnAndOffChangeNeitherButtonNorLabel) {
    Select("RadioButton4");
    ControllerAnswers(Status(2, 4, 0, 0, 15, 1));
    Click("Button5");
    EXPECT_TRUE(Radio("RadioButton4")->isChecked());
    EXPECT_EQ(Caption("Label6"), "Vytápěni zapnuto");
    EXPECT_EQ(form->HeldSettings().HeatingEnabled, 2);
}

// The read disables the clock button and then checks the button of the reported lights. On the
// first read RadioButton6 becomes checked, and its handler enables the clock button. On the second
// it is checked already, no handler runs, and the clock button stays disabled.
TEST_F(WindowTest, InnerLightsFromAStatusReadEnableTheClockButtonOnlyWhenTheyWereNotShown) {
    ControllerAnswers(Status(0, 3, 0, 0, 15, 1));
    Click("Button5");
    EXPECT_TRUE(Radio("RadioButton6")->isChecked());
    EXPECT_TRUE(Button("Button1")->isEnabled());

    Click("Button5");
    EXPECT_FALSE(Button("Button1")->isEnabled());
}

TEST_F(WindowTest, ClockButtonAfterAStatusReadWaitsForInnerLights) {
    // The failing read serves only to disable the clock button; it leaves the held zeros as they
    // are. RadioButton3 stores mode 1 and does not enable the clock button, RadioButton6 stores
    // mode 3 and does.
    DeviceMissing();
    Click("Button5");
    EXPECT_FALSE(Button("Button1")->isEnabled());
    Select("RadioButton3");
    EXPECT_FALSE(Button("Button1")->isEnabled());
    EXPECT_EQ(form->HeldSettings().BacklightMode, 1);
    Select("RadioButton6");
    EXPECT_TRUE(Button("Button1")->isEnabled());
    EXPECT_EQ(form->HeldSettings().BacklightMode, 3);
}

TEST_F(WindowTest, RadioHandlersRunOnlyWhenTheirButtonBecomesChecked) {
    DeviceMissing();
    Click("Button5");
    Radio("RadioButton6")->setChecked(true);  // by the program, as a status read does
    EXPECT_TRUE(Button("Button1")->isEnabled());

    // The held backlight is 3 by now, so this read checks RadioButton6 again without a change, and
    // the clock button stays disabled.
    Click("Button5");
    Select("RadioButton6");  // already checked: nothing runs
    EXPECT_FALSE(Button("Button1")->isEnabled());

    // Checking RadioButton1 fires a change on both buttons of the group. If RadioButton6's handler
    // also ran on being unchecked, it would enable the clock button and might leave mode 3 held
    // instead of 4.
    Radio("RadioButton1")->setChecked(true);  // unchecks RadioButton6, which runs nothing
    EXPECT_FALSE(Button("Button1")->isEnabled());
    EXPECT_EQ(form->HeldSettings().BacklightMode, 4);
}

TEST_F(WindowTest, BarsClampAndRunTheirHandlerOnlyWhenTheyMove) {
    QSlider* bar = Bar("TrackBar2");
    bar->setValue(50);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(Caption("Label13"), "100%");
    // A marker text that the handler would overwrite. The bar already stands at 10, so setting 10
    // again must leave the marker alone.
    Find<QLabel>("Label13")->setText("untouched");
    bar->setValue(10);
    EXPECT_EQ(Caption("Label13"), "untouched");
}

// The fields go out as minute, hour, second, month, field 5 and day, numbered 1 to 6 after 0x26.
// For 25.3.2010 9:05:07 the first frame is 0x26, 1, 5 and the last 0x26, 6, 25. The first beep
// comes after the first frame has been taken, the second after the sixth.
TEST_F(WindowTest, ClockSetSendsSixFramesBetweenTwoBeeps) {
    ControllerAnswers({});
    Click("Button1");
    EXPECT_EQ(
        driver->written,
        (std::vector<Bytes>{
            {0x26, 1, 5}, {0x26, 2, 9}, {0x26, 3, 7}, {0x26, 4, 3}, {0x26, 5, 10}, {0x26, 6, 25}}));
    EXPECT_EQ(notices.events, (std::vector<std::string>{"frame", "beep", "frame", "frame", "frame",
                                                        "frame", "frame", "beep"}));
    EXPECT_EQ(form->HeldClockFields(), (ClockFields{5, 9, 7, 3, 10, 25}));
}

// Neither of the two beeps of a clock set is heard when the device cannot be opened; the one beep
// logged belongs to the warning.
TEST_F(WindowTest, ClockSetWithoutDeviceOnlyWarns) {
    DeviceMissing();
    Click("Button1");
    EXPECT_EQ(notices.events, MissingDevice);
    EXPECT_TRUE(driver->written.empty());
}

TEST_F(WindowTest, ClockThatCannotBeReadIsTheOnlyMessageAndTheDeviceIsNeverOpened) {
    WindowEnvironment environment = FixedEnvironment(notices);
    // An invalid QDateTime stands for a clock that cannot be read. The clock is read before the
    // device is opened, so the conversion error is the one event, and the driver sees no call,
    // although the device would not open either.
    environment.now = [] {
        return QDateTime();
    };
    form = std::make_unique<TForm1>(environment);
    DeviceMissing();
    Click("Button1");
    EXPECT_EQ(notices.events, std::vector<std::string>{ConversionBox(" ")});
    EXPECT_TRUE(driver->calls.empty());
}

struct LocaleClockCase {
    const char* locale;
    QDateTime now;
    std::vector<Bytes> frames;

    // GoogleTest finds this overload by argument-dependent lookup and uses it to name the case in
    // its output; without it, it would print the raw bytes of the struct.
    friend void PrintTo(const LocaleClockCase& c, std::ostream* out) {
        *out << c.locale << " " << c.now.toString(Qt::ISODate).toStdString();
    }
};

class ClockSetInLocaleTest : public WindowFixture,
                             public testing::WithParamInterface<LocaleClockCase> {};

// Whatever the desktop's language, the controller gets the PC clock's own values; the labels
// keep the locale's texts.
TEST_P(ClockSetInLocaleTest, SendsThePcClocksValues) {
    WindowEnvironment environment = FixedEnvironment(notices);
    const QLocale locale(QString::fromLatin1(GetParam().locale));
    // The desktop speaks the locale too: a text made in its digits would reach the controller.
    const QLocale previous;
    QLocale::setDefault(locale);
    // The default locale belongs to the whole process. The guard puts the former one back also
    // when the test leaves early; otherwise later tests would run in this case's locale. The
    // former one must be copied before the default is changed.
    const auto restore = qScopeGuard([&previous] { QLocale::setDefault(previous); });
    environment.clockFormat = ClockFormatOf(locale);
    environment.now = [now = GetParam().now] {
        return now;
    };
    form = std::make_unique<TForm1>(environment);
    ControllerAnswers({});

    Click("Button1");
    // The window has been built anew, so its labels still show their start texts. The tick is run
    // by hand to fill them.
    form->Timer1Timer();

    EXPECT_EQ(driver->written, GetParam().frames);
    EXPECT_EQ(notices.Beeps(), 2);
    // The label is compared with the locale's own short date, while the frames above hold plain
    // numbers. Both come from the same moment, so a change to the label's format must not alter
    // the frames.
    EXPECT_EQ(Caption("Label4"), locale.toString(GetParam().now.date(), QLocale::ShortFormat));
}

// The expected frames of one clock set, the arguments in the order they are sent. Field 5 is no
// argument: it is 10 in every case here, also in those dated 2011.
std::vector<Bytes> ClockFrames(std::uint8_t minute, std::uint8_t hour, std::uint8_t second,
                               std::uint8_t month, std::uint8_t day) {
    return {{0x26, 1, minute}, {0x26, 2, hour}, {0x26, 3, second},
            {0x26, 4, month},  {0x26, 5, 10},   {0x26, 6, day}};
}

// Morning has a one-digit hour, minute and month, the evening an hour past noon and a two-digit
// month. The day is 25 in both, so a day taken for a month shows at once in the frames.
const QDateTime Morning(QDate(2010, 3, 25), QTime(9, 5, 7));
const QDateTime ChristmasEvening(QDate(2011, 12, 25), QTime(21, 5, 7));

// The frames depend on the moment alone, so one moment gives the same six in every locale listed.
// American English writes the evening hour as 9 with PM, yet 21 is sent; Persian writes its own
// digits, yet the minute goes out as the number 5.
INSTANTIATE_TEST_SUITE_P(
    Locales, ClockSetInLocaleTest,
    testing::Values(LocaleClockCase{"en_US", Morning, ClockFrames(5, 9, 7, 3, 25)},
                    LocaleClockCase{"en_US", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"fi_FI", Morning, ClockFrames(5, 9, 7, 3, 25)},
                    LocaleClockCase{"fi_FI", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"de_DE", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"C", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"cs_CZ", Morning, ClockFrames(5, 9, 7, 3, 25)},
                    LocaleClockCase{"cs_CZ", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"ar_EG", ChristmasEvening, ClockFrames(5, 21, 7, 12, 25)},
                    LocaleClockCase{"fa_IR", Morning, ClockFrames(5, 9, 7, 3, 25)}));

// The controller's clock is set to the PC's local time, not to UTC: the suite runs in a zone
// an hour or two from UTC.
TEST_F(WindowTest, TheClockIsSetToThePcsLocalTime) {
    // Only the notices are given here. The other members keep their defaults, so this window reads
    // the real clock.
    form = std::make_unique<TForm1>(WindowEnvironment{.notices = notices});
    ControllerAnswers({});
    // The hour may turn while the frames go out, so the hour sent may equal the one before the
    // click or the one after it.
    const int before = QTime::currentTime().hour();
    Click("Button1");
    const int after = QTime::currentTime().hour();
    ASSERT_EQ(driver->written.size(), 6u);
    // The second frame is 0x26, 2, hour, so its third byte is the hour sent.
    const int sent = driver->written[1][2];
    EXPECT_TRUE(sent == before || sent == after) << sent;
    // With an offset of zero, local time and UTC have the same hour, and the check above could not
    // tell them apart.
    EXPECT_NE(QDateTime::currentDateTime().offsetFromUtc(), 0) << "the suite runs in UTC";
}

TEST_F(WindowTest, ClockLabelsShowLongTextsWhole) {
    WindowEnvironment environment = FixedEnvironment(notices);
    // The clock is at 9:05, so the morning designator is the one used. It goes after the time with
    // a space between them, and the label must hold the whole of it.
    environment.clockFormat.designator = ClockFormat::Designator::AfterTime;
    environment.clockFormat.amDesignator = "dopoledne";
    form = std::make_unique<TForm1>(environment);
    form->Timer1Timer();
    EXPECT_EQ(Caption("Label3"), "9:05:07 dopoledne");
}

class PollingLoopTest : public WindowFixture {
  protected:
    QTimer* Loop() const { return Timer("Timer2"); }
};

// One button starts and stops the loop. Its caption names what the next click will do: "Vypnout"
// while the loop runs, "Zapnout" while it rests.
TEST_F(PollingLoopTest, StartArmsTheTimerForOnePeriodAndStopDisarmsIt) {
    Click("Button2");
    EXPECT_EQ(Button("Button2")->text(), "Vypnout");
    EXPECT_TRUE(Loop()->isActive());
    // The period in the box is in seconds: 5 becomes 5000 ms and replaces the timer's initial
    // 1000. More than 4000 ms left shows that the first poll comes a period after the start, not
    // at once.
    EXPECT_EQ(Loop()->interval(), 5000);
    EXPECT_GT(Loop()->remainingTime(), 4000);

    Click("Button2");
    EXPECT_EQ(Button("Button2")->text(), "Zapnout");
    EXPECT_FALSE(Loop()->isActive());
}

TEST_F(PollingLoopTest, PeriodComesFromTheSpinEditAtTheStartClick) {
    Find<QSpinBox>("SpinEdit1")->setValue(60);
    Click("Button2");
    EXPECT_EQ(Loop()->interval(), 60000);
    // A change while the loop runs leaves the armed period alone; the box is read at the click
    // that starts the loop.
    Find<QSpinBox>("SpinEdit1")->setValue(10);
    EXPECT_EQ(Loop()->interval(), 60000);
}

// A text typed into the period box and the period in seconds it must become.
struct TypedPeriodCase {
    const char* typed;
    int period;

    friend void PrintTo(const TypedPeriodCase& c, std::ostream* out) {
        *out << '"' << c.typed << "\" -> " << c.period;
    }
};

class TypedPeriodTest : public PollingLoopTest,
                        public testing::WithParamInterface<TypedPeriodCase> {
  protected:
    // Replaces the box's text by typing, as the operator does, and leaves the focus in it.
    QSpinBox* TypePeriod() {
        form->show();
        // Keyboard focus needs an active window; without it the box would not have the focus that
        // the tests take away or rely on.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QSpinBox* spin = Find<QSpinBox>("SpinEdit1");
        spin->setFocus();
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Backspace);
        QTest::keyClicks(spin, GetParam().typed);
        // The text stands as typed while the focus is in the box, even "600" or "abc". It is
        // brought into range later, by one of the two ways tested below.
        EXPECT_EQ(spin->text(), GetParam().typed);
        return spin;
    }
};

TEST_P(TypedPeriodTest, IsBroughtIntoRangeWhenTheFocusLeaves) {
    QSpinBox* spin = TypePeriod();
    QTest::keyClick(spin, Qt::Key_Tab);
    EXPECT_FALSE(spin->hasFocus());
    EXPECT_EQ(spin->value(), GetParam().period);
    EXPECT_EQ(spin->text(), QString::number(GetParam().period));
}

TEST_P(TypedPeriodTest, IsBroughtIntoRangeWhenTheLoopStarts) {
    TypePeriod();
    // The handler is called directly because a real click could take the focus out of the box and
    // correct the text first. Here the start itself must do it: "70" becomes 60 and gives 60000
    // ms.
    form->Button2Click();
    EXPECT_EQ(Loop()->interval(), GetParam().period * 1000);
}

// The range is 5 to 60. Numbers above it become 60, even one of 23 digits that fits no integer
// type; numbers below it, an empty text and letters become 5. The values 45 and 60 lie in range
// and stay.
INSTANTIATE_TEST_SUITE_P(Texts, TypedPeriodTest,
                         testing::Values(TypedPeriodCase{"70", 60}, TypedPeriodCase{"600", 60},
                                         TypedPeriodCase{"99999999999999999999999", 60},
                                         TypedPeriodCase{"3", 5}, TypedPeriodCase{"", 5},
                                         TypedPeriodCase{"abc", 5}, TypedPeriodCase{"-8", 5},
                                         TypedPeriodCase{"45", 45}, TypedPeriodCase{"60", 60}));

// A poll's reply has its length, 3, and then concrete, ambient whole and current. It brings no
// ambient fraction, so the 3 from the earlier status read stays held between the new 6 and 9. The
// settings and the label also stay as that read left them.
TEST_F(PollingLoopTest, TickStoresThreeReadingsAndShowsNothing) {
    ControllerAnswers({21, 5, 3, 12, 1, 1, 70, 20, 5, 3});
    Click("Button5");
    driver->answer = [](std::span<const std::uint8_t>) {
        return Bytes{3, 30, 6, 9};
    };
    Click("Button2");

    Tick(*form);

    // The poll is requested by the single byte 0x26, which also begins the three-byte frames of a
    // clock set.
    EXPECT_EQ(driver->written.back(), Bytes{0x26});
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{30, 6, 3, 9}));
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{70, 20, 1, 5, 3, 1}));
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 21°C");
    EXPECT_TRUE(Loop()->isActive());
}

// A record that cannot be written: a full disk fails every write of a file that opened well.
class FailingRecordTest : public PollingLoopTest {
  protected:
    // Each poll the controller answers with a concrete temperature one higher.
    void AnswerRisingReadings() {
        // The value is raised before it is sent, so from a start of 20 the nth poll reads 20 + n.
        // The tests use that to see how many polls were stored.
        driver->answer = [this](std::span<const std::uint8_t>) {
            return Bytes{3, ++concrete, 4, 9};
        };
    }
    void UseRecord(const QString& path) { record.emplace(*form, path, notices); }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> texts;
        for (const auto& box : notices.boxes) texts.push_back(box.text);
        return texts;
    }

    std::uint8_t concrete = 20;
    // Optional because it is wired to the form, which exists only once SetUp has run, and because
    // each test picks its own path.
    std::optional<WiredRecord> record;
};

TEST_F(FailingRecordTest, IsSaidOnceWhileThePollsCarryOn) {
    // On Linux this device opens normally and fails writes with ENOSPC, just like a full disk.
    UseRecord(QStringLiteral("/dev/full"));
    // A receiver wired after the record still gets every reading.
    int chartPoints = 0;
    QObject::connect(form.get(), &TForm1::ReadingStored, [&chartPoints] { ++chartPoints; });
    AnswerRisingReadings();
    for (int tick = 0; tick < 3; ++tick) Tick(*form);
    EXPECT_EQ(chartPoints, 3);
    // One box for three failed writes. The failures cost no reading: the receiver wired later
    // counted three, and the last value held is 20 + 3 = 23.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Záznam nelze zapsat: /dev/full (" +
                                                std::string(std::strerror(ENOSPC)) + ")"});
    EXPECT_EQ(form->HeldReadings().ConcreteTemperature, 23);
}

// A record that works again and then fails again is said again.
TEST_F(FailingRecordTest, IsSaidAgainAfterItHasWorkedAgain) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("curing.csv"));
    UseRecord(path);
    AnswerRisingReadings();
    // The file may not grow past its size: every further write fails as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered below. The hard limit stays as it was, so the process may
    // raise the soft one again without privileges.
    const rlimit unlimited = limit;
    const auto stopGrowth = [&] {
        // The limit becomes the size the file has now, so the next byte added is refused. With
        // SIGXFSZ ignored the write returns EFBIG instead of ending the process. A failed ASSERT
        // in this lambda leaves the lambda only, not the test.
        limit.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    };
    const auto allowGrowth = [&] {
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    };

    // Five polls: the first is written, the second and third fail and give one box, the fourth is
    // written after a line for the gap of two, and the fifth fails and gives the second box. That
    // leaves four lines in the file and a last reading of 20 + 5 = 25.
    Tick(*form);
    stopGrowth();
    Tick(*form);
    Tick(*form);
    allowGrowth();
    Tick(*form);
    stopGrowth();
    Tick(*form);
    // The limit holds for every file the process writes, so it must be lifted before the test goes
    // on.
    allowGrowth();

    const std::string failed =
        "Záznam nelze zapsat: " + path.toStdString() + " (" + std::strerror(EFBIG) + ")";
    EXPECT_EQ(Boxes(), (std::vector<std::string>{failed, failed}));
    EXPECT_EQ(form->HeldReadings().ConcreteTemperature, 25);
    QFile record(path);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    // The header, the two polls written, and between them the gap of the two that were not.
    const QByteArray written = record.readAll();
    EXPECT_EQ(written.count('\n'), 4);
    EXPECT_TRUE(written.contains(",gap:disk:2,,,,,,,,,\n")) << written.toStdString();
}

TEST_F(PollingLoopTest, EveryTickWithoutDeviceWarnsOnceAndReArmsForAFullPeriod) {
    DeviceMissing();
    Click("Button2");
    // Uses up 300 ms of the 5000. A timer the tick had not restarted would have at most 4700 ms
    // left, which is the bound checked below.
    QTest::qWait(300);
    Tick(*form);
    EXPECT_EQ(notices.events, MissingDevice);
    EXPECT_TRUE(Loop()->isActive());
    EXPECT_GT(Loop()->remainingTime(), 4700);  // restarted by the tick, not 300 ms into a period

    Tick(*form);
    EXPECT_EQ(notices.Beeps(), 2);
    EXPECT_EQ(form->HeldReadings(), ControllerReadings{});
}

// A warning still on the screen is neither opened again nor beeped again; once the operator
// has closed it, the next failure says so again.
TEST_F(PollingLoopTest, AWarningStillOnTheScreenIsNotStackedNorBeepedAgain) {
    notices.boxesStayOpen = true;
    DeviceMissing();
    Click("Button2");
    for (int tick = 0; tick < 3; ++tick) Tick(*form);
    EXPECT_EQ(notices.events, MissingDevice);

    // Stands for the operator closing the box. The warning no longer counts as shown, so the next
    // failed tick beeps and warns anew.
    notices.open.clear();
    Tick(*form);
    std::vector<std::string> twice = MissingDevice;
    twice.insert(twice.end(), MissingDevice.begin(), MissingDevice.end());
    EXPECT_EQ(notices.events, twice);
}

// A box belongs to the operator window, so that it opens over it even while the operator works
// in another program; it is on the screen until its OK.
TEST(WindowNoticesTest, ABoxBelongsToTheOperatorWindow) {
    QWidget window;
    WindowNotices screen;
    screen.SetOwner(&window);
    // This call must return while the box is open. If it waited for the OK, the test would hang
    // here, as nobody presses it.
    screen.ShowWarning(WarningTitle, QStringLiteral("Zařízení neodpovídá."));
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(screen.Showing(WarningTitle, QStringLiteral("Zařízení neodpovídá.")));
    // Ends the box as its OK button would; from then on the same title and text no longer count as
    // shown.
    box->done(QMessageBox::Ok);
    EXPECT_FALSE(screen.Showing(WarningTitle, QStringLiteral("Zařízení neodpovídá.")));
}

// Plays nothing; says what it was asked to play, and whether it could.
class FakePlayer final : public SoundPlayer {
  public:
    // The list is held by reference, so it must outlive the player and the notices that own the
    // player.
    FakePlayer(std::vector<std::string>& asked, bool plays) : asked_(asked), plays_(plays) {}
    bool Play(const char* eventId) override {
        asked_.emplace_back(eventId);
        // A false result makes WindowNotices ring the X bell instead.
        return plays_;
    }

  private:
    std::vector<std::string>& asked_;
    bool plays_;
};

// Whether the machine has a sound server or not, the sound library's own lines stay off the
// operator's terminal.
// It plays in a child that ends without the exit handlers: with PulseAudio's ALSA plugin on the
// machine, LeakSanitizer's check at exit trips over the threads the sound library leaves behind.
TEST(ThemeSoundTest, PrintsNothingOnStderr) {
    QTemporaryFile caught;
    // Opened before the fork, so that the child inherits the descriptor and can put it in the
    // place of its stderr.
    ASSERT_TRUE(caught.open());
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(caught.handle(), STDERR_FILENO);
        {
            // The player lives in an inner block because _exit runs no destructors. It is thus
            // torn down while stderr is still caught, and whatever its end prints would be seen
            // too.
            ThemeSoundPlayer player;
            player.Play("bell");
            player.Play("bell");
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that died from a signal might have printed nothing, so an empty file counts only
    // together with a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Parent and child share one file offset, which stands after whatever the child wrote. Reading
    // without going back would find nothing and pass.
    ASSERT_TRUE(caught.seek(0));
    EXPECT_EQ(caught.readAll(), QByteArray());
}

struct BellCase {
    const char* what;
    // Runs after the ordinary answers are set, so a case changes only what differs, such as the
    // status of opening the device.
    std::function<void(ScriptedDriver&)> controller;
    const char* button;
    // The beeps expected from one click: as many requests to the theme, and as many X bells where
    // the theme cannot play.
    int bells;

    friend void PrintTo(const BellCase& c, std::ostream* out) { *out << c.what; }
};

class BellTest : public WindowFixture, public testing::WithParamInterface<BellCase> {};

// Each beep of a handler asks the sound theme for its bell once; where the theme cannot play,
// the X bell rings instead, once for each.
TEST_P(BellTest, EveryBeepRingsTheThemesBellOrElseTheXBell) {
    for (const bool themePlays : {true, false}) {
        SCOPED_TRACE(themePlays);
        std::vector<std::string> asked;
        int xBells = 0;
        WindowNotices screen(std::make_unique<FakePlayer>(asked, themePlays),
                             [&xBells] { ++xBells; });
        // The exchanges beep through the installed notices and the window through its environment,
        // so both are pointed at the same object.
        InstallNotices(screen);
        form = std::make_unique<TForm1>(FixedEnvironment(screen));
        screen.SetOwner(form.get());
        ControllerAnswers({21, 5, 3, 12, 1, 1, 70, 20, 5, 3});
        GetParam().controller(*driver);
        Click(GetParam().button);
        EXPECT_EQ(asked,
                  std::vector<std::string>(static_cast<std::size_t>(GetParam().bells), "bell"));
        EXPECT_EQ(xBells, themePlays ? 0 : GetParam().bells);
        // The form refers to the notices and owns their boxes, so it goes first. Then the
        // fixture's notices are installed again before this round's go out of scope, or the
        // exchanges would be left with a dangling reference.
        form.reset();
        InstallNotices(notices);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, BellTest,
    testing::Values(BellCase{"clock set", [](ScriptedDriver&) {}, "Button1", 2},
                    BellCase{"send", [](ScriptedDriver&) {}, "Button6", 1},
                    BellCase{"status read", [](ScriptedDriver&) {}, "Button5", 0},
                    BellCase{"missing device",
                             [](ScriptedDriver& d) { d.openStatus = ftdi::status::DeviceNotFound; },
                             "Button5", 1}));

int VisibleBoxes() {
    int count = 0;
    // A message box with a parent is still a window of its own, so it is found among the top-level
    // widgets.
    for (QWidget* window : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox*>(window) && window->isVisible() ? 1 : 0;
    return count;
}

// Counts line ends, so a line still being written does not count yet. A file that cannot be opened
// gives 0, which lets the caller poll before the record exists.
int LinesIn(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
}

// The converter unplugged at night: its warning waits on the screen for the morning, and the
// loop goes on beneath it, recording every poll once the converter is back.
TEST_F(PollingLoopTest, AWarningLeftOpenStopsNoPoll) {
    WindowNotices screen;
    InstallNotices(screen);
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("curing.csv"));
    form = std::make_unique<TForm1>(FixedEnvironment(screen));
    const WiredRecord record(*form, path, screen);
    screen.SetOwner(form.get());
    form->show();
    DeviceMissing();
    driver->answer = [](std::span<const std::uint8_t>) {
        return Bytes{3, 12, 4, 9};
    };

    Click("Button2");
    // The period box allows no less than 5 s, so the interval is set on the timer itself to keep
    // the test short.
    Loop()->setInterval(20);
    QTimer pluggedBack;
    pluggedBack.setSingleShot(true);
    QObject::connect(&pluggedBack, &QTimer::timeout,
                     [this] { driver->openStatus = ftdi::status::Ok; });
    // At 20 ms a tick this leaves room for about ten ticks without the device, enough to open the
    // warning before the polls start to succeed.
    pluggedBack.start(200);
    // Should a box hold the loop until its OK, this clicks it, and the test fails.
    bool clickedForTheTest = false;
    QTimer operatorArrives;
    operatorArrives.setSingleShot(true);
    QObject::connect(&operatorArrives, &QTimer::timeout, [&clickedForTheTest] {
        clickedForTheTest = true;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window)) box->done(QMessageBox::Ok);
        }
    });
    // Earlier than the 10 s limit of the wait below: a loop held by a box is let go in time, and
    // the flag then tells why the test failed.
    operatorArrives.start(3000);

    ASSERT_TRUE(WaitUntil([&] { return LinesIn(path) >= 4; },
                          std::chrono::seconds(10)));  // the header and three polls
    EXPECT_FALSE(clickedForTheTest);
    // The warning from the failed ticks is still open and was not stacked, although the polls now
    // succeed.
    EXPECT_EQ(VisibleBoxes(), 1);
    // The window goes before the notices it refers to, and the fixture's notices come back before
    // the local ones end.
    form.reset();
    InstallNotices(notices);
}

// Keeps the controller's answer to one frame back until the test lets it go, so that the test
// acts while an exchange holds the device.
class HeldAnswer {
  public:
    // The driver's answer: `answer` to every frame, the first frame that `holds` picks held back.
    std::function<Bytes(std::span<const std::uint8_t>)> Answer(
        std::function<bool(std::span<const std::uint8_t>)> holds, Bytes answer) {
        // Runs on the exchange's side while the test runs on its own thread. The mutex guards both
        // flags, and waiting gives it up, so the test can still enter. held_ is not reset, so one
        // frame at most is held, and later ones are answered at once. The wait has no time limit:
        // a test that does not call Release leaves the exchange stuck.
        return [this, holds, answer](std::span<const std::uint8_t> frame) {
            std::unique_lock lock(mutex_);
            if (!held_ && holds(frame)) {
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }
            return answer;
        };
    }
    // Returns true once the exchange stands at the picked frame, and false after 10 s if no frame
    // was picked, so that a test fails instead of hanging.
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            // Set under the mutex, so that the waiting side cannot miss the change between testing
            // the flag and going to sleep. It stays set, so the object serves for a single hold.
            released_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// A tick that comes while a send holds the device is refused: it touches nothing, shows
// nothing and re-arms.
// Each tick that stored nothing is said, so that a silent controller can be told from a quiet
// night; a tick that found the device busy with another exchange is not a failure.
TEST_F(PollingLoopTest, EveryTickThatStoredNothingIsSaid) {
    std::vector<QDateTime> failed;
    QObject::connect(form.get(), &TForm1::PollFailed,
                     [&failed](const QDateTime& when) { failed.push_back(when); });
    DeviceMissing();
    Click("Button2");
    Tick(*form);
    Tick(*form);
    EXPECT_EQ(failed.size(), 2u);

    HeldAnswer held;
    driver->openStatus = ftdi::status::Ok;
    // Picks the first parameter frame of the send, 0x40, 1, 1. The send is then under way and the
    // device is open when the tick comes.
    driver->answer = held.Answer(
        [](std::span<const std::uint8_t> frame) { return frame[1] == 1 && frame[2] == 1; },
        Bytes{ParameterAck});
    // A plain mouse click instead of Click, which would wait for the exchange to end, and that
    // cannot happen before Release.
    QTest::mouseClick(Button("Button6"), Qt::LeftButton);
    ASSERT_TRUE(held.WaitUntilHeld());
    form->Timer2Timer();
    held.Release();
    WaitForExchange(*form);
    // Still the two from the failed ticks; the refused one added nothing.
    EXPECT_EQ(failed.size(), 2u);
}

TEST_F(PollingLoopTest, TickDuringAnotherExchangeLeavesTheDeviceAlone) {
    Click("Button2");
    HeldAnswer held;
    driver->answer = held.Answer(
        [](std::span<const std::uint8_t> frame) { return frame[1] == 1 && frame[2] == 1; },
        Bytes{ParameterAck});
    QTest::mouseClick(Button("Button6"), Qt::LeftButton);
    ASSERT_TRUE(held.WaitUntilHeld());
    // The send stands still at its first frame, so a further driver call between the two counts
    // could only come from the tick.
    const std::size_t callsBeforeTick = driver->calls.size();
    form->Timer2Timer();
    EXPECT_EQ(driver->calls.size(), callsBeforeTick);
    EXPECT_TRUE(Loop()->isActive());
    held.Release();
    WaitForExchange(*form);
    // The send finishes undisturbed after the refused tick, with its six frames and its one beep.
    EXPECT_EQ(driver->written.size(), 6u);
    EXPECT_EQ(notices.events, std::vector<std::string>{"beep"});
}

// "Načíst data" while a tick's poll holds the device is refused whole: no frame, and the clock
// button keeps its state.
TEST_F(PollingLoopTest, AnActionDuringAnotherExchangeIsRefused) {
    Click("Button2");
    HeldAnswer held;
    driver->answer =
        held.Answer([](std::span<const std::uint8_t>) { return true; }, Bytes{3, 30, 6, 9});
    form->Timer2Timer();
    ASSERT_TRUE(held.WaitUntilHeld());
    const std::size_t framesBefore = driver->written.size();
    QTest::mouseClick(Button("Button5"), Qt::LeftButton);
    // A status read that had been let in would have disabled this button, so its state shows that
    // the click was refused before it changed the window.
    EXPECT_TRUE(Button("Button1")->isEnabled());
    held.Release();
    WaitForExchange(*form);
    EXPECT_EQ(driver->written.size(), framesBefore);
    EXPECT_EQ(form->HeldSettings(), ControllerSettings{});
    EXPECT_TRUE(notices.events.empty());
}

// The operator stops the loop while a tick's poll is on the line: the loop stays stopped.
TEST_F(PollingLoopTest, StoppedDuringATickItStaysStopped) {
    Click("Button2");
    HeldAnswer held;
    driver->answer =
        held.Answer([](std::span<const std::uint8_t>) { return true; }, Bytes{3, 30, 6, 9});
    form->Timer2Timer();
    ASSERT_TRUE(held.WaitUntilHeld());
    QTest::mouseClick(Button("Button2"), Qt::LeftButton);
    held.Release();
    WaitForExchange(*form);
    // The stop does not abandon the poll on the line: its reading is still stored, but the end of
    // the tick must not arm the timer again.
    EXPECT_EQ(form->HeldReadings().ConcreteTemperature, 30);
    EXPECT_EQ(Button("Button2")->text(), "Zapnout");
    EXPECT_FALSE(Loop()->isActive());
}

// Settings the operator changes while "Načíst data" runs come after the read's values, as they
// would had the window waited for the read: the reply says off, set point 20 and lights 1; the
// operator chose "Zapnuto", 10 °C and the inner lights meanwhile.
TEST_F(WindowTest, SettingsChangedDuringAStatusReadWinOverItsReply) {
    HeldAnswer held;
    Bytes reply = Status(0, 1, 50, 20, 5, 3);
    // The length byte is added by hand because the answer comes from HeldAnswer and not from
    // ControllerAnswers.
    reply.insert(reply.begin(), static_cast<std::uint8_t>(reply.size()));
    driver->answer = held.Answer([](std::span<const std::uint8_t>) { return true; }, reply);
    QTest::mouseClick(Button("Button5"), Qt::LeftButton);
    ASSERT_TRUE(held.WaitUntilHeld());
    // Three changes while the reply is held back: heating becomes 1, bar position 5 a set point of
    // 10 °C, and the inner lights mode 3. Power 50, no-heat limit 5 and hysteresis 3 are not
    // touched and must come from the reply.
    Radio("RadioButton4")->click();
    Bar("TrackBar3")->setValue(5);
    Radio("RadioButton6")->click();
    held.Release();
    WaitForExchange(*form);

    EXPECT_TRUE(Radio("RadioButton4")->isChecked());
    EXPECT_FALSE(Radio("RadioButton5")->isChecked());
    EXPECT_EQ(Caption("Label6"), "Vytápěni zapnuto");
    EXPECT_EQ(Bar("TrackBar3")->value(), 5);
    EXPECT_EQ(Caption("Label14"), "10°C");
    EXPECT_TRUE(Radio("RadioButton6")->isChecked());
    EXPECT_TRUE(Button("Button1")->isEnabled());
    // The rest is the reply's.
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{50, 10, 1, 5, 3, 3}));
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 21°C");

    // The next read is the controller's alone.
    ControllerAnswers(Status(0, 1, 50, 20, 5, 3));
    // The operator's changes win over one read only. This one was not interrupted, so heating 0,
    // set point 20 and backlight 1 are taken from the reply.
    Click("Button5");
    EXPECT_TRUE(Radio("RadioButton5")->isChecked());
    EXPECT_EQ(form->HeldSettings(), (ControllerSettings{50, 20, 0, 5, 3, 1}));
}

// The loop's state is the window's own: a caption a desktop style marks with an accelerator
// still starts and stops it.
TEST_F(PollingLoopTest, ACaptionChangedByTheDesktopStillStartsAndStopsTheLoop) {
    Button("Button2")->setText("&Zapnout");
    Click("Button2");
    EXPECT_TRUE(Loop()->isActive());
    // The accelerator mark is now on the stop caption. A loop that compared its caption to decide
    // would miss the stop; the last check shows that the caption is written anew, without the
    // mark.
    Button("Button2")->setText("&" + Button("Button2")->text());
    Click("Button2");
    EXPECT_FALSE(Loop()->isActive());
    EXPECT_EQ(Button("Button2")->text(), "Zapnout");
}

// An exchange's beeps take the path of its boxes, the notices installed for the exchanges, never
// the window's own from the exchanges' thread.
TEST_F(WindowTest, AnExchangesBeepsGoWhereItsBoxesGo) {
    RecordingNotices windows;
    // The window gets notices of its own, while those installed for the exchanges stay the
    // fixture's. A beep that took the wrong path is thus logged in the wrong list.
    form = std::make_unique<TForm1>(FixedEnvironment(windows));
    ControllerAnswers(Status(0, 4, 0, 0, 15, 1));
    Click("Button6");
    Click("Button1");
    EXPECT_EQ(notices.Beeps(), 3);  // the send's, and the clock's two
    EXPECT_TRUE(windows.events.empty());
}

TEST_F(WindowTest, ABoxComesOnlyAfterTheDeviceIsClosed) {
    class Watching final : public Notices {
      public:
        Watching(RecordingNotices& recorder, ScriptedDriver& driver)
            : recorder_(recorder), driver_(driver) {}
        void Beep() override { recorder_.Beep(); }
        void ShowWarning(const QString& title, const QString& text) override {
            // Taken before the box is passed on: what the driver was last asked to do at the
            // moment the box appears.
            lastCalls.push_back(driver_.calls.back().name);
            recorder_.ShowWarning(title, text);
        }
        void ShowError(const QString& title, const QString& text) override {
            lastCalls.push_back(driver_.calls.back().name);
            recorder_.ShowError(title, text);
        }
        bool Showing(const QString& title, const QString& text) const override {
            return recorder_.Showing(title, text);
        }
        std::vector<std::string> lastCalls;  // the driver's last call as each box came

      private:
        RecordingNotices& recorder_;
        ScriptedDriver& driver_;
    } watching(notices, *driver);
    InstallNotices(watching);
    ControllerAnswers({21, 5, 3, 12, 1, 1, 70, 20, 5, 3});
    // Two faults in one read, a refused baud rate and a failing third read, each with its box.
    // Both boxes must find FT_Close as the last call, so the first fault may not show its box
    // while the exchange is still running.
    driver->baudStatus = ftdi::status::InvalidBaudRate;
    driver->readStatuses = {ftdi::status::Ok, ftdi::status::Ok, ftdi::status::IoError};
    Click("Button5");
    EXPECT_EQ(watching.lastCalls, (std::vector<std::string>{"FT_Close", "FT_Close"}));
    EXPECT_EQ(notices.boxes.size(), 2u);
    // The watching notices are local, so the fixture's must be installed again before they end.
    InstallNotices(notices);
}

TEST_F(WindowTest, StatusReadThatTimesOutStoresNothingAndShowsTheHeldValues) {
    ControllerAnswers({21, 5, 3, 12, 1, 1, 70, 20, 5, 3});
    Click("Button5");
    // The reply announces ten bytes and brings two, so the read runs into the fixture's limit of
    // 100 ms. The two 99s must not reach the held readings, not even in part.
    driver->answer = [](std::span<const std::uint8_t>) {
        return Bytes{10, 99, 99};
    };
    // Drops the frame logged by the first read. The new answer logs none, so what follows is the
    // beep and the warning alone.
    notices.events.clear();
    Click("Button5");
    EXPECT_EQ(notices.events, (std::vector<std::string>{"beep", "warning: Zařízení neodpovídá."}));
    EXPECT_EQ(form->HeldReadings(), (ControllerReadings{21, 5, 3, 12}));
    EXPECT_EQ(Caption("Label7"), "Teplota betonu 21°C");
    EXPECT_EQ(driver->calls.back().name, "FT_Close");
}

TEST_F(WindowTest, OpensInsideTheScreen) {
    form->show();
    // The frame geometry includes the title bar and borders, which are known only after the window
    // system has shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QRect available = form->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(form->frameGeometry()))
        << form->frameGeometry().x() << "," << form->frameGeometry().y();
}

// The operator clicks each tab, also while the polling loop runs, and gets its page.
TEST_F(WindowTest, EveryPageCanBeChosenByItsTab) {
    auto* notebook = Find<QTabWidget>("TabbedNotebook1");
    QTabBar* tabs = notebook->tabBar();
    Click("Button2");
    const std::array<const char*, 4> captions{"Zakladni obrazovka", "Nastaveni zarizeni",
                                              "Nastaveni vytapeni", "export"};
    // Page 1 is the one open at the start, so it comes last; in this order each click has to
    // change the page.
    for (int page : {0, 3, 2, 1}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(notebook->tabText(page), captions[page]);
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
        EXPECT_EQ(notebook->currentIndex(), page);
        // The form is not shown in this test, so plain visibility would be false. This asks
        // whether the page would be visible if the form were.
        EXPECT_TRUE(notebook->widget(page)->isVisibleTo(form.get()));
    }
}

}  // namespace
