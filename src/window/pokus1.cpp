// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/pokus1.h"

#include "ui_pokus1.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTabBar>
#include <algorithm>
#include <array>
#include <string_view>

#include "controller/protocol.h"
#include "link/notices.h"

namespace {

constexpr QPoint StoredPosition{1260, 478};
constexpr int ClockInterval = 1000;

// The polling button's captions, as the window's language has them.
QString LoopStopped() {
    return QCoreApplication::translate("TForm1", "Zapnout");
}
QString LoopRunning() {
    return QCoreApplication::translate("TForm1", "Vypnout");
}

// Text heights in pixels; everything on the pages is bold, and what is not listed is 11 pixels.
constexpr int DefaultTextHeight = 11;
constexpr std::array<std::pair<std::string_view, int>, 31> PageTextHeights{{
    {"Label6", 21},       {"Label7", 19},       {"Label8", 19},       {"Label9", 19},
    {"Label3", 29},       {"Label4", 29},       {"Label13", 25},      {"Label14", 25},
    {"Label25", 25},      {"Label26", 25},      {"Label10", 16},      {"Label12", 16},
    {"Label19", 16},      {"Label20", 16},      {"GroupBox2", 16},    {"GroupBox1", 13},
    {"RadioButton1", 13}, {"RadioButton2", 13}, {"RadioButton3", 13}, {"RadioButton6", 13},
    {"RadioButton4", 13}, {"RadioButton5", 13}, {"Button1", 13},      {"Label15", 12},
    {"Label16", 12},      {"Label17", 12},      {"Label18", 12},      {"Label21", 12},
    {"Label22", 12},      {"Label23", 12},      {"Label24", 12},
}};

int TextHeightOf(const QString& name) {
    const auto found =
        std::find_if(PageTextHeights.begin(), PageTextHeights.end(), [&name](const auto& entry) {
            return name == QLatin1StringView(entry.first.data(), entry.first.size());
        });
    return found == PageTextHeights.end() ? DefaultTextHeight : found->second;
}

}  // namespace

TForm1::TForm1(WindowEnvironment environment, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), environment_(std::move(environment)) {
    ui_->setupUi(this);
    // The installed theme's icon where there is one, the built-in drawing otherwise.
    setWindowIcon(
        QIcon::fromTheme(QStringLiteral("ovladani"), QIcon(QStringLiteral(":/ovladani.svg"))));
    SetPageFonts();
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(ClockInterval);
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setInterval(ClockInterval);
    move(StoredPosition);
    ConnectHandlers();
    Timer1.start();
}

TForm1::~TForm1() = default;

// The window's texts were sized for a narrow face; the default family's semi-condensed width
// keeps the longest of them (a three-digit line current, the no-heat title, the four tab
// captions) inside their places at the stated heights.
void TForm1::SetPageFonts() {
    QFont window = font();
    window.setStretch(QFont::SemiCondensed);
    window.setPixelSize(DefaultTextHeight);
    setFont(window);
    ui_->TabbedNotebook1->tabBar()->setFont(window);

    for (QWidget* panel : {ui_->Panel1, ui_->Panel2, ui_->Panel3, ui_->Panel4}) {
        for (QWidget* widget : panel->findChildren<QWidget*>()) {
            QFont text = window;
            text.setBold(true);
            text.setPixelSize(TextHeightOf(widget->objectName()));
            widget->setFont(text);
        }
    }
}

void TForm1::ConnectHandlers() {
    const auto bind = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    bind(ui_->Button1, &QPushButton::clicked, &TForm1::Button1Click);
    bind(ui_->Button2, &QPushButton::clicked, &TForm1::Button2Click);
    bind(ui_->Button5, &QPushButton::clicked, &TForm1::Button5Click);
    bind(ui_->Button6, &QPushButton::clicked, &TForm1::Button6Click);
    bind(ui_->TrackBar2, &QSlider::valueChanged, &TForm1::TrackBar2Change);
    bind(ui_->TrackBar3, &QSlider::valueChanged, &TForm1::TrackBar3Change);
    bind(ui_->TrackBar4, &QSlider::valueChanged, &TForm1::TrackBar4Change);
    bind(ui_->TrackBar5, &QSlider::valueChanged, &TForm1::TrackBar5Change);
    bind(&Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    bind(&Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
    for (QSlider* bar : {ui_->TrackBar2, ui_->TrackBar3, ui_->TrackBar4, ui_->TrackBar5})
        connect(bar, &QSlider::valueChanged, this, [this, bar](int value) {
            KeepForAfterRead([bar, value] { bar->setValue(value); });
        });

    OnChecked(ui_->RadioButton1, &TForm1::RadioButton1Click);
    OnChecked(ui_->RadioButton2, &TForm1::RadioButton2Click);
    OnChecked(ui_->RadioButton3, &TForm1::RadioButton3Click);
    OnChecked(ui_->RadioButton4, &TForm1::RadioButton4Click);
    OnChecked(ui_->RadioButton5, &TForm1::RadioButton5Click);
    OnChecked(ui_->RadioButton6, &TForm1::RadioButton6Click);

    connect(ui_->TabbedNotebook1, &QTabWidget::currentChanged, this, [this](int index) {
        bool allowChange = true;
        TabbedNotebook1Change(index, allowChange);
    });
}

// A radio button's handler runs whenever it becomes checked, by the operator or by the program,
// and never when it is unchecked.
void TForm1::OnChecked(QRadioButton* button, void (TForm1::*handler)()) {
    connect(button, &QRadioButton::toggled, this, [this, button, handler](bool checked) {
        if (!checked) return;
        RunHandler([this, handler] { (this->*handler)(); });
        KeepForAfterRead([button] { button->setChecked(true); });
    });
}

// The window goes on while a status read runs, but the read changes no control before it ends:
// a settings control that changes meanwhile is the operator's doing. It is done again after the
// read's values are shown, as it would have come after them had the window waited for the read.
void TForm1::KeepForAfterRead(std::function<void()> redo) {
    if (statusReading_) afterRead_.push_back(std::move(redo));
}

void TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        environment_.notices.get().ShowError(QGuiApplication::applicationDisplayName(),
                                             QString::fromUtf8(error.what()) + u'.');
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_) {
        placed_ = true;
        KeepInsideScreen();
    }
}

// The stored position suits the screen it was made on; on a smaller one the window would open
// partly out of sight.
void TForm1::KeepInsideScreen() {
    const QScreen* screen = QGuiApplication::screenAt(StoredPosition);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (available.contains(frame)) return;
    const int x = std::clamp(frame.left(), available.left(),
                             std::max(available.left(), available.right() - frame.width() + 1));
    const int y = std::clamp(frame.top(), available.top(),
                             std::max(available.top(), available.bottom() - frame.height() + 1));
    move(x, y);
}

// Starts an exchange on the exchanges' thread; `after` runs here once it has ended, as the rest
// of the handler that started it. Refused, with nothing done, while another one runs. An action
// of the operator shows a busy pointer until it has ended.
bool TForm1::RunExchange(std::function<void()> body, std::function<void(ExchangeOutcome)> after,
                         bool operatorAction) {
    const bool started = exchanges_.Start(
        std::move(body), [this, after = std::move(after), operatorAction](ExchangeOutcome outcome) {
            if (operatorAction) QGuiApplication::restoreOverrideCursor();
            RunHandler([&after, outcome] { after(outcome); });
        });
    if (started && operatorAction) QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    return started;
}

void TForm1::Button1Click() {
    if (exchanges_.Running()) return;
    ClockFields_ = DeriveClockFields(environment_.now());
    RunExchange(
        [fields = ClockFields_] {
            // The exchange's notices, as its boxes: they reach the screen from its thread.
            Notices& notices = CurrentNotices();
            WriteClockField(1, fields.Minute);
            notices.Beep();
            WriteClockField(2, fields.Hour);
            WriteClockField(3, fields.Second);
            WriteClockField(4, fields.Month);
            WriteClockField(5, fields.Year);
            WriteClockField(6, fields.Day);
            notices.Beep();
        },
        [](ExchangeOutcome) {}, true);
}

void TForm1::TrackBar2Change() {
    ControllerSettings_.PowerPercent = PowerFromPosition(ui_->TrackBar2->value());
    ui_->Label13->setText(PowerText(ui_->TrackBar2->value()));
}

void TForm1::TrackBar3Change() {
    ControllerSettings_.ConcreteSetpoint = SetpointFromPosition(ui_->TrackBar3->value());
    ui_->Label14->setText(SetpointText(ui_->TrackBar3->value()));
}

void TForm1::TrackBar4Change() {
    ControllerSettings_.NoHeatLimit = NoHeatLimitFromPosition(ui_->TrackBar4->value());
    ui_->Label25->setText(NoHeatLimitText(ui_->TrackBar4->value()));
}

void TForm1::TrackBar5Change() {
    ControllerSettings_.Hysteresis = HysteresisFromPosition(ui_->TrackBar5->value());
    ui_->Label26->setText(HysteresisText(ui_->TrackBar5->value()));
}

void TForm1::Button5Click() {
    if (exchanges_.Running()) return;
    ui_->Button1->setEnabled(false);

    auto status = std::make_shared<ControllerStatus>(
        ControllerStatus{ControllerReadings_, ControllerSettings_});
    statusReading_ = RunExchange(
        [status] { *status = RequestStatus(*status); },
        [this, status](ExchangeOutcome outcome) {
            statusReading_ = false;
            const std::vector<std::function<void()>> redo = std::exchange(afterRead_, {});
            RunHandler([this, &status, outcome] {
                if (outcome == ExchangeOutcome::Completed) {
                    ControllerReadings_ = status->Readings;
                    ControllerSettings_ = status->Settings;
                    emit ReadingStored({.time = environment_.now(),
                                        .kind = StoredReading::Kind::Status,
                                        .readings = ControllerReadings_,
                                        .settings = ControllerSettings_});
                }
                ShowStatus();
            });
            for (const std::function<void()>& operatorChange : redo) operatorChange();
        },
        true);
}

// What a status read shows, from the values held, whether or not the read stored any.
void TForm1::ShowStatus() {
    switch (ControllerSettings_.BacklightMode) {
        case BacklightOff:
            CheckBacklight(ui_->RadioButton1);
            break;
        case BacklightOuter:
            CheckBacklight(ui_->RadioButton2);
            break;
        case BacklightInner:
            CheckBacklight(ui_->RadioButton6);
            break;
        case BacklightFull:
            CheckBacklight(ui_->RadioButton3);
            break;
        default:
            break;
    }
    if (ControllerSettings_.HeatingEnabled == HeatingOn) {
        ui_->RadioButton4->setChecked(true);
        ui_->RadioButton5->setChecked(false);
    } else if (ControllerSettings_.HeatingEnabled == HeatingOff) {
        ui_->RadioButton4->setChecked(false);
        ui_->RadioButton5->setChecked(true);
    }

    ui_->Label7->setText(ConcreteTemperatureText(ControllerReadings_));
    ui_->Label8->setText(LineCurrentText(ControllerReadings_));
    ui_->Label9->setText(AmbientTemperatureText(ControllerReadings_));
    if (const auto heating = HeatingStateText(ControllerSettings_.HeatingEnabled))
        ui_->Label6->setText(*heating);

    // Each bar clamps the position and runs its change handler only if it really moves; a power
    // or set point off the bar's step stops here with a conversion error.
    const QString& separator = environment_.decimalSeparator;
    ui_->TrackBar2->setValue(PowerPosition(ControllerSettings_.PowerPercent, separator));
    ui_->TrackBar3->setValue(SetpointPosition(ControllerSettings_.ConcreteSetpoint, separator));
    ui_->TrackBar4->setValue(NoHeatLimitPosition(ControllerSettings_.NoHeatLimit));
    ui_->TrackBar5->setValue(HysteresisPosition(ControllerSettings_.Hysteresis));
}

void TForm1::PutOnSettingsPage(std::int32_t setpoint, std::int32_t heatingEnabled,
                               std::int32_t powerPercent) {
    RunHandler([&] {
        ui_->TrackBar2->setValue(PowerPosition(powerPercent, environment_.decimalSeparator));
        ui_->TrackBar3->setValue(SetpointPosition(setpoint, environment_.decimalSeparator));
        (heatingEnabled == HeatingOn ? ui_->RadioButton4 : ui_->RadioButton5)->setChecked(true);
        ui_->TabbedNotebook1->setCurrentWidget(ui_->Page2);
    });
}

void TForm1::CheckBacklight(QRadioButton* checked) {
    for (QRadioButton* button :
         {ui_->RadioButton1, ui_->RadioButton2, ui_->RadioButton6, ui_->RadioButton3})
        button->setChecked(button == checked);
}

void TForm1::RadioButton4Click() {
    if (!ui_->RadioButton4->isChecked()) return;
    ControllerSettings_.HeatingEnabled = HeatingOn;
    ui_->Label6->setText(*HeatingStateText(HeatingOn));
}

void TForm1::RadioButton5Click() {
    if (!ui_->RadioButton5->isChecked()) return;
    ControllerSettings_.HeatingEnabled = HeatingOff;
    ui_->Label6->setText(*HeatingStateText(HeatingOff));
}

void TForm1::RadioButton1Click() {
    if (ui_->RadioButton1->isChecked()) ControllerSettings_.BacklightMode = BacklightOff;
}

void TForm1::RadioButton2Click() {
    if (ui_->RadioButton2->isChecked()) ControllerSettings_.BacklightMode = BacklightOuter;
}

void TForm1::RadioButton3Click() {
    if (ui_->RadioButton3->isChecked()) ControllerSettings_.BacklightMode = BacklightFull;
}

void TForm1::RadioButton6Click() {
    if (ui_->RadioButton6->isChecked()) ControllerSettings_.BacklightMode = BacklightInner;
    ui_->Button1->setEnabled(true);
}

void TForm1::Button6Click() {
    if (exchanges_.Running()) return;
    ui_->Button6->setEnabled(false);
    RunExchange(
        [settings = ControllerSettings_] {
            for (const ParameterAddress& address : ParameterOrder)
                WriteParameter(address.group, address.index, settings.*address.setting);
            CurrentNotices().Beep();
        },
        [this, settings = ControllerSettings_](ExchangeOutcome outcome) {
            ui_->Button6->setEnabled(true);
            if (outcome == ExchangeOutcome::Completed) emit SettingsSent(settings);
        },
        true);
}

void TForm1::Timer1Timer() {
    ui_->Label3->setText(FormatClockTime(environment_.now().time(), environment_.clockFormat));
    ui_->Label4->setText(FormatClockDate(environment_.now().date(), environment_.clockFormat));
}

void TForm1::TabbedNotebook1Change(int /*newTab*/, bool& allowChange) {
    allowChange = true;
}

void TForm1::Button2Click() {
    loopRunning_ = !loopRunning_;
    if (loopRunning_) {
        // Typed text the spin box has not taken yet is brought into its range first.
        ui_->SpinEdit1->interpretText();
        Timer2.start();
        ui_->Button2->setText(LoopRunning());
        Timer2.setInterval(ui_->SpinEdit1->value() * 1000);
    } else {
        ui_->Button2->setText(LoopStopped());
        Timer2.stop();
    }
}

void TForm1::Timer2Timer() {
    Timer2.stop();
    auto readings = std::make_shared<ControllerReadings>(ControllerReadings_);
    const bool started = RunExchange([readings] { *readings = RequestReadings(*readings); },
                                     [this, readings](ExchangeOutcome outcome) {
                                         if (outcome == ExchangeOutcome::Completed) {
                                             ControllerReadings_ = *readings;
                                             emit ReadingStored({.time = environment_.now(),
                                                                 .kind = StoredReading::Kind::Poll,
                                                                 .readings = ControllerReadings_,
                                                                 .settings = std::nullopt});
                                         } else if (outcome != ExchangeOutcome::Busy) {
                                             emit PollFailed(environment_.now());
                                         }
                                         // The operator may have stopped the loop while the tick's
                                         // exchange ran.
                                         if (loopRunning_) Timer2.start();
                                     },
                                     false);
    if (!started && loopRunning_) Timer2.start();
}
