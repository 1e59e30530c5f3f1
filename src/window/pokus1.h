// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "controller/clock.h"
#include "controller/exchange_runner.h"
#include "controller/values.h"
#include "curing/stored_reading.h"
#include "link/notices.h"

// What the window takes from the PC: its clock and how the locale writes times, dates and
// decimal numbers. Tests fix these.
struct WindowEnvironment {
    // Where the window's own beeps and boxes go; the device link has its own.
    std::reference_wrapper<Notices> notices;
    std::function<QDateTime()> now = [] {
        return QDateTime::currentDateTime();
    };
    ClockFormat clockFormat = SystemClockFormat();
    QString decimalSeparator = QLocale::system().decimalPoint();
};

// The operator window: four pages of displays and controls, the controller values they edit,
// and a handler for every event.
class QRadioButton;
namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    explicit TForm1(WindowEnvironment environment, QWidget* parent = nullptr);
    ~TForm1() override;

    void Button1Click();
    void TrackBar2Change();
    void TrackBar3Change();
    void Button5Click();
    void RadioButton4Click();
    void RadioButton5Click();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Button6Click();
    void TrackBar4Change();
    void TrackBar5Change();
    void RadioButton6Click();
    void Timer1Timer();
    void TabbedNotebook1Change(int newTab, bool& allowChange);
    void Button2Click();
    void Timer2Timer();

    // A proposed set point (°C) and heating allowed or not, put on the settings page as the
    // operator would set them there, and that page shown; sending them stays the operator's.
    void PutOnSettingsPage(std::int32_t setpoint, std::int32_t heatingEnabled,
                           std::int32_t powerPercent);

    const ControllerSettings& HeldSettings() const { return ControllerSettings_; }
    const ControllerReadings& HeldReadings() const { return ControllerReadings_; }
    const ClockFields& HeldClockFields() const { return ClockFields_; }
    // Whether an exchange with the controller is running: the window goes on meanwhile.
    bool ExchangeRunning() const { return exchanges_.Running(); }
    // For the exchanges started from now on; the window waits 2 s for each answer by default.
    void UseExchangeSettings(ExchangeSettings settings) { exchanges_.UseSettings(settings); }

  signals:
    // Once for every status read and every poll that stored values, after they are stored.
    void ReadingStored(const StoredReading& reading);
    // A polling tick whose exchange stored nothing (no device, no answer, a failed link).
    void PollFailed(const QDateTime& when);
    // Settings the controller acknowledged, which it heats by from then on.
    void SettingsSent(const ControllerSettings& settings);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SetPageFonts();
    void ConnectHandlers();
    // Runs an event handler; an error that escapes it is shown as the operator has always seen
    // such errors, and the window carries on.
    void RunHandler(const std::function<void()>& handler);
    void OnChecked(QRadioButton* button, void (TForm1::*handler)());
    void CheckBacklight(QRadioButton* checked);
    void KeepInsideScreen();
    bool RunExchange(std::function<void()> body, std::function<void(ExchangeOutcome)> after,
                     bool operatorAction);
    void ShowStatus();
    void KeepForAfterRead(std::function<void()> redo);

    std::unique_ptr<Ui::TForm1> ui_;
    WindowEnvironment environment_;
    ControllerSettings ControllerSettings_;
    ControllerReadings ControllerReadings_;
    ClockFields ClockFields_;
    QTimer Timer1{this};
    QTimer Timer2{this};
    bool placed_ = false;
    // The polling loop's state; Button2's caption shows it.
    bool loopRunning_ = false;
    bool statusReading_ = false;
    std::vector<std::function<void()>> afterRead_;  // the operator's changes during the read
    // Last, so that it is gone, and its thread with it, before anything an exchange reports to.
    ExchangeRunner exchanges_;
};
