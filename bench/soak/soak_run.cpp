// SPDX-License-Identifier: GPL-3.0-or-later
#include "soak_run.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "controller/clock.h"
#include "controller/protocol.h"
#include "link/serial_driver.h"
#include "sim/simulator.h"
#include "soak_checks.h"
#include "window/pokus1.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fault must end within this; the good exchanges keep the program's own limit.
constexpr auto FaultTimeLimit = 30ms;
// Run makes the last exchange of each fifty the faulty one, so a run of fewer than 50 exchanges
// meets no fault.
constexpr int FaultEvery = 50;

enum class Action { Poll, StatusRead, Send, ClockSet };

// RunFault checks the outcomes named here. A new fault also needs a place in AllFaults, a name in
// NameOf and a case in RunFault.
enum class Fault {
    Silent,      // a status read the controller never answers: one warning
    HalfReply,   // a status reply that stops halfway: one warning
    HangUp,      // the line hangs up in the middle of a status reply: one error box
    StrayFlood,  // stray bytes instead of an acknowledgement during a send: one warning
    ShortReply,  // a status reply of four values: stored as far as it goes, no message
};
constexpr std::array AllFaults{Fault::Silent, Fault::HalfReply, Fault::HangUp, Fault::StrayFlood,
                               Fault::ShortReply};

const char* NameOf(Fault fault) {
    switch (fault) {
        case Fault::Silent:
            return "silent controller";
        case Fault::HalfReply:
            return "half reply";
        case Fault::HangUp:
            return "hang-up";
        case Fault::StrayFlood:
            return "stray flood";
        case Fault::ShortReply:
            return "short reply";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Counts the boxes the operator would have seen.
class CountingNotices final : public Notices {
  public:
    void Beep() override {}
    void ShowWarning(const QString&, const QString&) override { ++boxes; }
    void ShowError(const QString&, const QString&) override { ++boxes; }
    // Counting a box returns at once, so none is ever left open.
    bool Showing(const QString&, const QString&) const override { return false; }
    int boxes = 0;
};

int OpenDescriptors() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .size());
}

long ResidentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    return ResidentKbOfStatm(statm.readAll(), ::sysconf(_SC_PAGESIZE));
}

// Brings the window's settings into the controller's form, so that the two can be compared with
// ==. The order must stay that of SimulatedSettings: power, setpoint, heating, no-heat limit,
// hysteresis, illumination. Only the low byte is kept, so 300 would compare as 44.
SimulatedSettings AsBytes(const ControllerSettings& s) {
    const auto byte = [](std::int32_t value) {
        return static_cast<std::uint8_t>(value & 0xFF);
    };
    return {byte(s.PowerPercent), byte(s.ConcreteSetpoint), byte(s.HeatingEnabled),
            byte(s.NoHeatLimit),  byte(s.Hysteresis),       byte(s.BacklightMode)};
}

class Soak {
  public:
    // The same mix seeds the same generator and so repeats the run. The notices are installed
    // before the window is built, and report must outlive this object, which keeps a reference to
    // it.
    Soak(unsigned mix, SoakReport& report) : random_(mix), report_(report) {
        InstallNotices(notices_);
        WindowEnvironment environment{.notices = notices_};
        // The window reads its time from now_, so a clock set can be checked to the second.
        environment.now = [this] {
            return now_;
        };
        environment.decimalSeparator = QStringLiteral(",");
        form_ = std::make_unique<TForm1>(std::move(environment));
        // The timer belongs to the window; this pointer is good only as long as form_ lives.
        pollTimer_ = form_->findChild<QTimer*>(QStringLiteral("Timer2"));
        StartController();
    }
    ~Soak() {
        // The window goes first, while the driver and the notices it may use are still installed.
        // The controller, a member, is destroyed after this body, when no driver points at it any
        // more.
        form_.reset();
        ftdi::InstallDriver(nullptr);
        UninstallNotices();
    }
    Soak(const Soak&) = delete;
    Soak& operator=(const Soak&) = delete;

    // One good exchange of each kind.
    void WarmUp() {
        // number_ is still 0 here, so a problem in the warm-up is reported under exchange 0.
        for (const Action action :
             {Action::Poll, Action::StatusRead, Action::Send, Action::ClockSet})
            RunGood(action);
        QCoreApplication::processEvents();
    }

    // One exchange; `number` counts from 0.
    void Run(int number) {
        // Set before anything is checked, because Check puts it in front of the problem.
        number_ = number;
        // Exchanges 49, 99, 149 and so on meet a fault.
        const bool faulty = number % FaultEvery == FaultEvery - 1;
        if (faulty) {
            ++report_.faults;
            // The faults take turns: exchange 49 gives 49 / 50 = 0, the silent controller, 99
            // gives 1, the half reply, and 299 gives 5 % 5 = 0, silent again. It takes 250
            // exchanges to meet all five.
            RunFault(AllFaults[(number / FaultEvery) % AllFaults.size()]);
        } else {
            RunGood(PickAction());
        }
        // The window goes back to its event loop between actions, as it does in use.
        QCoreApplication::processEvents();
    }

  private:
    void StartController() {
        // The old controller is destroyed before the new one is built; assignment alone would have
        // both alive for a moment.
        controller_.reset();
        controller_ = std::make_unique<SimulatedController>();
        // The driver is made for one terminal path, so a new controller needs a new driver as
        // well.
        ftdi::InstallDriver(
            std::make_shared<SerialDriver>(QString::fromStdString(controller_->SlavePath())));
    }

    Action PickAction() {
        // Of the hundred equally likely rolls, 0 to 69 poll, 70 to 84 read the status, 85 to 94
        // send and 95 to 99 set the clock: 70, 15, 10 and 5 percent.
        const int roll = std::uniform_int_distribution(0, 99)(random_);
        if (roll < 70) return Action::Poll;
        if (roll < 85) return Action::StatusRead;
        if (roll < 95) return Action::Send;
        return Action::ClockSet;
    }

    // Both ends are included. All random choices draw from the one generator, so an added, removed
    // or moved roll changes what follows it for the same mix.
    int Roll(int low, int high) { return std::uniform_int_distribution(low, high)(random_); }

    // New readings and settings in the controller, within what the window can show.
    void ChangeTheController() {
        // Braces evaluate the rolls from left to right, which function arguments would not
        // promise, and that keeps the run repeatable. The values stay in readings_ for the checks
        // after the exchange.
        readings_ = {static_cast<std::uint8_t>(Roll(0, 60)), static_cast<std::uint8_t>(Roll(0, 30)),
                     static_cast<std::uint8_t>(Roll(0, 9)), static_cast<std::uint8_t>(Roll(0, 16))};
        controller_->SetReadings(readings_);
        // Power goes in tens up to 100 and the setpoint in twos up to 30: rolls of 7 and 9 give 70
        // and 18.
        controller_->SetSettings({.power = static_cast<std::uint8_t>(10 * Roll(0, 10)),
                                  .setpoint = static_cast<std::uint8_t>(2 * Roll(0, 15)),
                                  .heatingAllowed = static_cast<std::uint8_t>(Roll(0, 1)),
                                  .noHeatLimit = static_cast<std::uint8_t>(Roll(0, 15)),
                                  .hysteresis = static_cast<std::uint8_t>(Roll(1, 6)),
                                  .illumination = static_cast<std::uint8_t>(Roll(1, 4))});
    }

    // The operator moves every bar and picks the radio buttons, as before a send.
    void ChangeTheWindow() {
        const auto bar = [this](const char* name, int low, int high) {
            // The widget is found by its object name and used without a test, so a bar renamed in
            // the window must be renamed here too.
            form_->findChild<QSlider*>(QString::fromLatin1(name))->setValue(Roll(low, high));
        };
        bar("TrackBar2", 0, 10);
        bar("TrackBar3", 0, 15);
        bar("TrackBar4", 0, 15);
        bar("TrackBar5", 1, 6);
        const auto pick = [this](std::initializer_list<const char*> names) {
            // Roll includes its upper end, hence the minus one: four names give 0 to 3.
            const int chosen = Roll(0, static_cast<int>(names.size()) - 1);
            form_->findChild<QRadioButton*>(QString::fromLatin1(names.begin()[chosen]))
                ->setChecked(true);
        };
        // The two calls are two separate choices, one button out of each list.
        pick({"RadioButton4", "RadioButton5"});
        pick({"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton6"});
    }

    // The exchanges run on a thread of their own: the window's loop runs until the one just
    // started has ended.
    void Finish() {
        // Waiting for events instead of spinning keeps the processor free, but relies on the end
        // of an exchange waking this thread.
        while (form_->ExchangeRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void RunGood(Action action) {
        // CheckSentFrames judges the received bytes against the present settings, so traffic from
        // an earlier exchange must be out of the way first.
        controller_->TakeTraffic();
        ChangeTheController();
        // Kept for the poll, which must leave one of the held readings alone.
        const ControllerReadings before = form_->HeldReadings();
        notices_.boxes = 0;
        switch (action) {
            case Action::Poll:
                // The handler is called directly, so the run need not wait for the timer to fire.
                form_->Timer2Timer();
                Finish();
                // Stopped so that the timer cannot start a poll of its own among the counted
                // exchanges.
                pollTimer_->stop();
                // The ambient fraction is expected to stay as it was: if the window held 4 and the
                // controller now has 7, a poll must leave 4. The other three must be the new
                // readings.
                Check(form_->HeldReadings() == ControllerReadings{readings_[0], readings_[1],
                                                                  before.AmbientFraction,
                                                                  readings_[3]},
                      "a poll stored other values than the controller's");
                break;
            case Action::StatusRead: {
                form_->Button5Click();
                Finish();
                const auto state = controller_->Snapshot();
                Check(form_->HeldReadings() == ControllerReadings{readings_[0], readings_[1],
                                                                  readings_[2], readings_[3]},
                      "a status read stored other readings than the controller's");
                Check(AsBytes(form_->HeldSettings()) == state.settings,
                      "a status read stored other settings than the controller's");
                break;
            }
            case Action::Send:
                // Moving the controls after ChangeTheController makes the window's values differ,
                // as a rule, from the controller's, so the send has something to change.
                ChangeTheWindow();
                form_->Button6Click();
                Finish();
                Check(controller_->Snapshot().settings == AsBytes(form_->HeldSettings()),
                      "the controller holds other settings than the window sent");
                // The check above sees only the final state; this one also catches a wrong value
                // that a later frame put right.
                CheckSentFrames();
                break;
            case Action::ClockSet: {
                // A step of 37 minutes and 11 seconds moves minutes and seconds together and
                // carries into the hours: 6:30:00 becomes 7:07:11. After 39 clock sets the day has
                // changed too.
                now_ = now_.addSecs(37 * 60 + 11);
                form_->Button1Click();
                Finish();
                const ClockFields f = DeriveClockFields(now_);
                // The order is that of the controller's clock bytes, with the minute before the
                // hour and the day last.
                const std::array<std::uint8_t, 6> expected{
                    static_cast<std::uint8_t>(f.Minute), static_cast<std::uint8_t>(f.Hour),
                    static_cast<std::uint8_t>(f.Second), static_cast<std::uint8_t>(f.Month),
                    static_cast<std::uint8_t>(f.Year),   static_cast<std::uint8_t>(f.Day)};
                Check(controller_->Snapshot().clock == expected,
                      "the controller's clock is not the PC's");
                break;
            }
        }
        Check(notices_.boxes == 0, "a good exchange showed a message");
    }

    void RunFault(Fault fault) {
        controller_->TakeTraffic();
        ChangeTheController();
        // Both copies are taken before the click, to show afterwards what the fault changed.
        const ControllerReadings readingsBefore = form_->HeldReadings();
        const ControllerSettings settingsBefore = form_->HeldSettings();
        form_->UseExchangeSettings({.timeLimit = FaultTimeLimit});
        notices_.boxes = 0;
        // Set only for the fault whose reply still carries the four readings.
        bool stores = false;
        switch (fault) {
            case Fault::Silent:
                controller_->SetBehaviour({.silent = true});
                form_->Button5Click();
                Finish();
                break;
            case Fault::HalfReply:
                controller_->SetBehaviour({.halfReply = true});
                form_->Button5Click();
                Finish();
                break;
            case Fault::HangUp:
                controller_->SetBehaviour({.hangUpAfterBytes = 4});
                form_->Button5Click();
                Finish();
                break;
            case Fault::StrayFlood:
                // The flood lasts 90 ms against a limit of 30 ms, so the exchange cannot simply
                // outwait it.
                controller_->SetBehaviour({.floodInsteadOfAck = 3 * FaultTimeLimit});
                ChangeTheWindow();
                form_->Button6Click();
                Finish();
                // Even in a send that fails, the frames that did arrive must carry the right
                // values.
                CheckSentFrames();
                break;
            case Fault::ShortReply:
                controller_->SetBehaviour({.replyLength = 4});
                form_->Button5Click();
                Finish();
                stores = true;
                break;
        }
        // Back to the default limits, or the good exchanges that follow would run under the short
        // one.
        form_->UseExchangeSettings({});

        const std::string what = NameOf(fault);
        if (stores) {
            Check(notices_.boxes == 0, what + " showed a message");
            Check(form_->HeldReadings() ==
                      ControllerReadings{readings_[0], readings_[1], readings_[2], readings_[3]},
                  what + " did not store the readings it carried");
        } else {
            // No box would hide the failure from the operator, and a second would report it twice.
            Check(notices_.boxes == 1, what + " did not end with exactly one message");
            Check(form_->HeldReadings() == readingsBefore, what + " stored readings");
        }
        // A send changes the held settings itself, before the exchange; nothing else may.
        if (fault != Fault::StrayFlood)
            Check(form_->HeldSettings() == settingsBefore, what + " changed the settings");

        // After a hang-up the controller and its driver are replaced together; after the other
        // faults the default behaviour is enough.
        if (fault == Fault::HangUp) {
            StartController();
        } else {
            // Sleeping 120 ms outlasts the 90 ms flood, so its stray bytes do not run on into the
            // next exchange.
            if (fault == Fault::StrayFlood) std::this_thread::sleep_for(4 * FaultTimeLimit);
            controller_->SetBehaviour({});
        }
    }

    // Every parameter frame that reached the controller carries the window's value for it.
    void CheckSentFrames() {
        // Held in a local because SentFrameProblems takes a span, which does not own its bytes.
        const std::vector<std::uint8_t> received = controller_->Snapshot().received;
        for (const std::string& problem : SentFrameProblems(form_->HeldSettings(), received))
            Check(false, problem);
    }

    // A failed check is recorded and the run goes on, so one report can hold many problems, such
    // as "exchange 49: silent controller stored readings".
    void Check(bool holds, const std::string& problem) {
        if (!holds)
            report_.problems.push_back("exchange " + std::to_string(number_) + ": " + problem);
    }

    std::mt19937 random_;
    SoakReport& report_;
    CountingNotices notices_;
    std::unique_ptr<SimulatedController> controller_;
    std::unique_ptr<TForm1> form_;
    QTimer* pollTimer_ = nullptr;
    // A fixed start instead of the system's time keeps the clock sets the same from run to run.
    QDateTime now_{QDate(2026, 12, 15), QTime(6, 30)};
    std::array<std::uint8_t, 4> readings_{};
    int number_ = 0;
};

}  // namespace

SoakReport RunSoak(int exchanges, unsigned mix, const std::function<void(int done)>& progress) {
    SoakReport report;
    // Lives until the function returns, so both descriptor counts are taken with a window, a
    // controller and a driver in place.
    Soak soak(mix, report);
    // Whatever Qt opens once for good is open before the count.
    soak.WarmUp();
    report.descriptorsBefore = OpenDescriptors();

    // The timing starts after the warm-up, but includes the faults' waits and sleeps.
    const auto started = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        soak.Run(i);
        // The baseline is taken once, right after exchange number 999, the thousandth.
        if (i + 1 == SoakWarmUpExchanges) report.residentAfterWarmUpKb = ResidentKb();
        if (progress && (i + 1) % 1000 == 0) progress(i + 1);
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    report.exchanges = exchanges;
    report.residentAtEndKb = ResidentKb();
    // A run too short for a baseline uses its end value, which makes the growth 0.
    if (exchanges < SoakWarmUpExchanges) report.residentAfterWarmUpKb = report.residentAtEndKb;
    report.descriptorsAfter = OpenDescriptors();
    return report;
}
