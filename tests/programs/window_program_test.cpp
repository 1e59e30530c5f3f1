// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/window_program.h"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QChartView>
#include <QComboBox>
#include <QDBusConnection>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <algorithm>

#include "notification_stand_in.h"
#include "planned_pour.h"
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

struct PlanModeCase {
    const char* mode;
    bool planShown;
    bool offered;   // the button that takes the proposal to the settings page
    bool recorded;  // a "plan:proposed" line
};

class WindowPlanTest : public WindowProgramTest,
                       public testing::WithParamInterface<PlanModeCase> {};

// Two days of a pour's record, planned at their end as the window starts: the plan shows under
// the chart in every mode but "off", only "propose" offers its setting and records it, and the
// window never sends it: taken, it waits on the settings page for the operator.
TEST_P(WindowPlanTest, PlansFromTheRecordAndProposesOnlyWhenAsked) {
    const PlanModeCase& mode = GetParam();
    const auto read = ReadPourFile(WritePlannedPour(folder, 48, mode.mode));
    ASSERT_TRUE(std::holds_alternative<Pour>(read)) << std::get<QString>(read).toStdString();
    const QDateTime now =
        QDateTime(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600)).addSecs(48 * 3600);
    WindowProgram program({.pour = std::get<Pour>(read),
                           .simulate = true,
                           .chart = true,
                           .logPath = path,
                           .now =
                               [now] {
                                   return now;
                               }},
                          OpenRecord(), bus.Connect(QStringLiteral("window")));
    program.Show();
    auto* line = program.Chart()->findChild<QLabel*>(QStringLiteral("Plan"));
    auto* take = program.Chart()->findChild<QPushButton*>(QStringLiteral("TakeProposal"));
    ASSERT_NE(line, nullptr);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(line->isVisible(), mode.planShown);
    if (mode.planShown) {
        EXPECT_TRUE(line->text().startsWith(QStringLiteral("Plán vytápění: nyní ")))
            << line->text().toStdString();
    }
    EXPECT_EQ(take->isVisible(), mode.offered);

    const std::vector<ActLine> lines = Record().reading.acts;
    ASSERT_EQ(lines.size(), mode.recorded ? 1u : 0u);
    if (!mode.offered) return;
    EXPECT_EQ(lines.front().action, "plan:proposed");
    EXPECT_EQ(lines.front().time, "2026-12-16T18:00:00+01:00");
    ASSERT_TRUE(lines.front().setpoint && lines.front().heatingAllowed);

    // Before a status read the settings page holds no settings: taking the proposal then would
    // put it beside zeros, so the button waits for one and says so.
    TForm1& form = program.Window();
    EXPECT_FALSE(take->isEnabled());
    EXPECT_FALSE(take->toolTip().isEmpty());
    QTest::mouseClick(take, Qt::LeftButton);
    EXPECT_EQ(form.HeldSettings(), ControllerSettings{});
    QSignalSpy statusRead(&form, &TForm1::ReadingStored);
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button5")), Qt::LeftButton);
    ASSERT_TRUE(
        WaitUntil([&statusRead] { return !statusRead.isEmpty(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(take->isEnabled());
    // Taken, the proposal the chart offers now is on the settings page, the rest as read, and
    // nothing was sent.
    auto* pages = form.findChild<QTabWidget*>(QStringLiteral("TabbedNotebook1"));
    auto* setpoint = form.findChild<QSlider*>(QStringLiteral("TrackBar3"));
    ASSERT_TRUE(pages && setpoint);
    QSignalSpy sent(&form, &TForm1::SettingsSent);
    QSignalSpy taken(program.Chart(), &CuringChartWindow::ProposalTaken);
    QTest::mouseClick(take, Qt::LeftButton);
    ASSERT_EQ(taken.size(), 1);
    const int offered = taken[0][0].toInt();
    EXPECT_EQ(pages->currentWidget()->objectName(), "Page2");
    EXPECT_EQ(setpoint->value(), SetpointPosition(offered, QLocale::system().decimalPoint()));
    EXPECT_EQ(form.HeldSettings().ConcreteSetpoint, offered);
    EXPECT_EQ(form.HeldSettings().HeatingEnabled, taken[0][1].toInt());
    EXPECT_EQ(form.HeldSettings().PowerPercent, taken[0][2].toInt());
    QTest::qWait(200);
    EXPECT_TRUE(sent.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowPlanTest,
                         testing::Values(PlanModeCase{"propose", true, true, true},
                                         PlanModeCase{"apply", true, false, false},
                                         PlanModeCase{"off", false, false, false}));

// A forecast that cannot be read and a plan that holds: stderr says both, on one line.
TEST_F(WindowProgramTest, SaysAnUnreadableForecastBesideWhyThePlanHolds) {
    const auto read = ReadPourFile(WritePlannedPour(folder, 4, "propose"));
    ASSERT_TRUE(std::holds_alternative<Pour>(read));
    ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("forecast.csv"))));
    const QDateTime now =
        QDateTime(QDate(2026, 12, 14), QTime(18, 0), QTimeZone(3600)).addSecs(4 * 3600);
    testing::internal::CaptureStderr();
    {
        WindowProgram program({.pour = std::get<Pour>(read),
                               .simulate = true,
                               .chart = true,
                               .logPath = path,
                               .now =
                                   [now] {
                                       return now;
                                   }},
                              OpenRecord(), bus.Connect(QStringLiteral("window")));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot read the forecast"), std::string::npos) << said;
    EXPECT_NE(said.find("; plan: holding the present setting: "), std::string::npos) << said;
}

// Every text a person reads in a window, by the object that shows it: a label's or a button's
// text, a group box's title, a page's tab, a choice of a combo box, and the charts' titles, axes
// and series.
std::map<QString, QString> VisibleTexts(const QWidget& window) {
    std::map<QString, QString> texts{
        {window.objectName() + QStringLiteral("/title"), window.windowTitle()}};
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts[label->objectName().isEmpty() ? label->text() : label->objectName()] =
                label->text();
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty()) texts[button->objectName()] = button->text();
    for (const QGroupBox* box : window.findChildren<QGroupBox*>())
        texts[box->objectName()] = box->title();
    for (const QTabWidget* pages : window.findChildren<QTabWidget*>())
        for (int page = 0; page < pages->count(); ++page)
            texts[pages->widget(page)->objectName()] = pages->tabText(page);
    for (const QComboBox* choice : window.findChildren<QComboBox*>())
        for (int item = 0; item < choice->count(); ++item)
            texts[QStringLiteral("%1/%2").arg(choice->objectName()).arg(item)] =
                choice->itemText(item);
    for (const QChartView* view : window.findChildren<QChartView*>()) {
        const QString name =
            view->objectName().isEmpty() ? QStringLiteral("chart") : view->objectName();
        texts[name + QStringLiteral("/title")] = view->chart()->title();
        for (const QAbstractAxis* axis : view->chart()->axes())
            texts[name + QStringLiteral("/axis/") + axis->titleText()] = axis->titleText();
        for (const QAbstractSeries* series : view->chart()->series())
            if (!series->name().isEmpty())
                texts[name + QStringLiteral("/series/") + series->name()] = series->name();
    }
    return texts;
}

bool LooksCzech(const QString& text) {
    static const QRegularExpression Czech(
        QStringLiteral("[ěščřžýáíéůúťďňĚŠČŘŽÝÁÍÉŮÚ]|Zakladni|Vypnut|Vnejsi|Vnitrni|vykon|Nastaveni|"
                       "Tepolota|Teplota|nevytapet|Hystereze|Zapnout|Zapnuto|Vypnoto|Okolní"));
    return Czech.match(text).hasMatch();
}

// Asked for English, the four pages and the chart window show no Czech, and what they show is
// this; asked for nothing, the window is as Czech as it has always been.
TEST_F(WindowProgramTest, InEnglishEveryTextOfThePagesAndTheChartIsEnglish) {
    auto pour = ParsePour(PourText, folder.filePath(QStringLiteral("pour.toml")));
    ASSERT_TRUE(std::holds_alternative<Pour>(pour));
    const auto texts = [&](WindowLanguage language) {
        WindowProgram program({.pour = std::get<Pour>(pour),
                               .simulate = true,
                               .chart = true,
                               .logPath = path,
                               .language = language},
                              OpenRecord(), bus.Connect(QStringLiteral("window")));
        program.Show();
        // A reading, so that the strength chart and its line are there too.
        const std::size_t before = Record().records.size();
        QTest::mouseClick(program.Window().findChild<QPushButton*>(QStringLiteral("Button5")),
                          Qt::LeftButton);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return Record().records.size() > before &&
                       program.Chart()->StrengthView() != nullptr;
            },
            std::chrono::seconds(10)));
        std::map<QString, QString> shown = VisibleTexts(program.Window());
        shown.merge(VisibleTexts(*program.Chart()));
        return shown;
    };
    const std::map<QString, QString> english = texts(WindowLanguage::English);
    const std::map<QString, QString> czech = texts(WindowLanguage::Czech);

    for (const auto& [object, text] : english)
        EXPECT_FALSE(LooksCzech(text)) << object.toStdString() << ": " << text.toStdString();
    EXPECT_EQ(english.size(), czech.size());
    const std::vector<std::pair<const char*, const char*>> expected{
        {"TForm1/title", "Control"},
        {"Page0", "Main screen"},
        {"Page1", "Device settings"},
        {"Page2", "Heating settings"},
        {"Page3", "export"},
        {"GroupBox6", "Current values"},
        {"GroupBox4", "Communication with the device"},
        {"Button5", "Read data"},
        {"Button6", "Send data"},
        {"GroupBox1", "Backlight intensity"},
        {"RadioButton1", "Off"},
        {"RadioButton2", "Outer LEDs"},
        {"RadioButton6", "Inner LEDs"},
        {"RadioButton3", "Full power"},
        {"GroupBox5", "Clock setting"},
        {"Button1", "set clock"},
        {"Label10", "Power"},
        {"Label12", "Concrete set point"},
        {"GroupBox2", "Heating allowed"},
        {"RadioButton4", "On"},
        {"RadioButton5", "Off"},
        {"Label19", "No heating below"},
        {"Label20", "Heating hysteresis"},
        {"GroupBox3", "Polling"},
        {"Button2", "Start"},
        {"CuringChart/title", "Temperature course"},
        {"Span/0", "Whole record"},
        {"Span/1", "Last 24 h"},
        {"Span/2", "Last 7 days"},
        {"ResetZoom", "Reset zoom"},
        {"Zobrazit:", nullptr},
        {"chart/title", "Temperature course"},
        {"chart/axis/time", "time"},
        {"chart/series/Concrete", "Concrete"},
        {"chart/series/Ambient air", "Ambient air"},
        {"chart/series/Output current", "Output current"},
        {"StrengthChart/title", "Concrete strength estimate"},
        {"StrengthChart/axis/hours since the record's start", "hours since the record's start"},
    };
    for (const auto& [object, text] : expected) {
        const auto found = english.find(QString::fromUtf8(object));
        if (!text) {
            EXPECT_EQ(found, english.end()) << object;
            continue;
        }
        ASSERT_NE(found, english.end()) << object;
        EXPECT_EQ(found->second.toStdString(), text) << object;
    }
    EXPECT_EQ(english.at(QStringLiteral("Show:")), "Show:");
    EXPECT_TRUE(
        english.at(QStringLiteral("Label7")).startsWith(QStringLiteral("Concrete temperature ")));
    EXPECT_TRUE(
        english.at(QStringLiteral("Strength")).startsWith(QStringLiteral("Strength estimate: ")));

    // The Czech start, unchanged: a few of its odd spellings.
    EXPECT_EQ(czech.at(QStringLiteral("RadioButton5")), "Vypnoto");
    EXPECT_EQ(czech.at(QStringLiteral("Label12")), "Tepolota betonu");
    EXPECT_EQ(czech.at(QStringLiteral("Page0")), "Zakladni obrazovka");
    // The record keeps no language: the English window's status read is a line like the Czech
    // one's.
    const CuringRecordFile record = Record();
    ASSERT_EQ(record.records.size(), 2u);
    for (const CuringRecord& line : record.records)
        EXPECT_EQ(line.kind, StoredReading::Kind::Status);
    EXPECT_TRUE(record.skipped.empty());
}

}  // namespace
