// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/window_program.h"

#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "broker/broker_publisher.h"
#include "link/driver.h"
#include "link/serial_driver.h"
#include "pour/alarm_notices.h"
#include "programs/program_lines.h"

namespace {

// Beside the window on its right where the screen has room, else on its left, and inside the
// screen in any case.
void PlaceBeside(QWidget& chart, const QWidget& window) {
    const QRect beside = window.frameGeometry();
    const QScreen* screen = window.screen();
    // Without a screen the room is just the chart's size at the window's corner, so the clamps
    // below put the chart on that corner.
    const QRect room = screen ? screen->availableGeometry() : QRect(beside.topLeft(), chart.size());
    constexpr int Spacing = 8;
    int x = beside.right() + 1 + Spacing;
    // QRect::right() is the last column inside, hence the + 1 for an edge. A window at 100, 400
    // wide, gives x = 499 + 1 + 8 = 508; a chart 600 wide would end at 1108, past a room 1024 wide
    // from 0, so x becomes 100 - 8 - 600 = -508, and the clamp then brings it to 0.
    if (x + chart.width() > room.right() + 1) x = beside.left() - Spacing - chart.width();
    // The inner max keeps the upper bound from falling below the lower, which std::clamp does not
    // allow: a chart wider than the room starts at its left edge.
    x = std::clamp(x, room.left(), std::max(room.left(), room.right() + 1 - chart.width()));
    const int y = std::clamp(beside.top(), room.top(),
                             std::max(room.top(), room.bottom() + 1 - chart.height()));
    chart.move(x, y);
}

// The broker's state as the status line under the chart says it.
QString BrokerStateText(BrokerLink::State state, const QString& host, const QString& cause) {
    // The cause is used for a refusal only. Closed and Connecting leave the switch and give an
    // empty text.
    switch (state) {
        case BrokerLink::State::Connected:
            return QCoreApplication::translate("BrokerLink", "připojeno k %1").arg(host);
        case BrokerLink::State::Reconnecting:
            return QCoreApplication::translate("BrokerLink", "spojení ztraceno, připojuji znovu");
        case BrokerLink::State::Refused:
            return QCoreApplication::translate("BrokerLink", "odmítnuto: %1").arg(cause);
        case BrokerLink::State::Untrusted:
            return QCoreApplication::translate("BrokerLink", "certifikát brokera %1 nelze ověřit")
                .arg(host);
        case BrokerLink::State::Unreachable:
            return QCoreApplication::translate("BrokerLink", "nelze se připojit k %1").arg(host);
        case BrokerLink::State::Closed:
        case BrokerLink::State::Connecting:
            break;
    }
    return {};
}

}  // namespace

// The order matters: the translator, the driver and the notices are in place before the form is
// constructed, the chart exists before Sinks() looks for it, and the record is read before the
// session is connected to new readings and started.
WindowProgram::WindowProgram(const WindowProgramSetup& setup, std::optional<ReadingsLog> log,
                             QDBusConnection bus)
    : setup_(setup), desktop_(std::move(bus)) {
    if (setup_.language == WindowLanguage::English) {
        if (!translator_.load(QStringLiteral(":/i18n/ovladani_en.qm")))
            throw std::runtime_error("the English texts are missing from the program");
        QCoreApplication::installTranslator(&translator_);
    }
    std::optional<QString> port = setup_.port;
    if (setup_.simulate) {
        simulated_ = std::make_unique<SimulatedController>();
        StartSite(*simulated_, setup_.play);
        // The simulated controller's terminal replaces a port given in the setup.
        port = QString::fromStdString(simulated_->SlavePath());
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(port));
    InstallNotices(notices_);
    form_ = std::make_unique<TForm1>(WindowEnvironment{.notices = notices_, .now = setup_.now});
    // The notices are installed before there is a form, so they get their owner only now.
    notices_.SetOwner(form_.get());
    if (setup_.chart) {
        chart_ = std::make_unique<CuringChartWindow>(
            setup_.language == WindowLanguage::English
                ? QLocale(QLocale::English, QLocale::UnitedKingdom)
                : QLocale(QLocale::Czech, QLocale::CzechRepublic));
        // Closing the chart leaves the operator window running; closing that ends both.
        chart_->setAttribute(Qt::WA_QuitOnClose, false);
        chart_->ShowLimits(setup_.pour.limits);
    }
    // The plan is drawn on the chart: without it there is nothing to plan for.
    const bool plans = chart_ && setup_.pour.plan && setup_.pour.plan->mode != PlanMode::Off && log;
    // The log is moved away here, so plans, which asks whether there is one, has to be worked out
    // above.
    session_ = std::make_unique<PourSession>(PourSession::Setup{.pour = setup_.pour,
                                                                .record = std::move(log),
                                                                .broker = setup_.broker,
                                                                .judgesAlarms = setup_.judgesAlarms,
                                                                .plans = plans,
                                                                .now = setup_.now},
                                             Sinks());
    if (chart_) {
        // There may be no publisher, and then no broker state is shown. The lambda keeps its own
        // copy of the host, and with the chart as context the connection ends when the chart is
        // destroyed.
        if (BrokerPublisher* publisher = session_->Publisher())
            QObject::connect(publisher, &BrokerPublisher::StateChanged, chart_.get(),
                             [chart = chart_.get(), host = publisher->Connection().host](
                                 BrokerLink::State state, const QString& cause) {
                                 chart->ShowBrokerState(BrokerStateText(state, host, cause));
                             });
        if (plans) {
            // A proposal cannot be taken until a stored reading has brought the controller's
            // settings; from then on nothing here turns it off again.
            chart_->SetProposalTakeable(false);
            QObject::connect(chart_.get(), &CuringChartWindow::ProposalTaken, form_.get(),
                             &TForm1::PutOnSettingsPage);
            QObject::connect(form_.get(), &TForm1::ReadingStored,
                             [this](const StoredReading& reading) {
                                 if (reading.settings) chart_->SetProposalTakeable(true);
                             });
        }
        // Connected before the session's own handler below. Qt calls slots in the order they were
        // connected, so the curve already holds a reading when the session takes it, and a
        // strength shown from there spans that reading too.
        QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
            chart_->Curve().Add(RecordOf(reading));
        });
    }
    // Done before the session is connected below, so that the record's history is in the curve
    // ahead of the first new reading.
    if (setup_.logPath) ReadRecord();
    QObject::connect(form_.get(), &TForm1::ReadingStored,
                     [this](const StoredReading& reading) { session_->TakeReading(reading); });
    QObject::connect(form_.get(), &TForm1::PollFailed,
                     [this](const QDateTime& when) { session_->PollFailed(when); });
    QObject::connect(
        form_.get(), &TForm1::SettingsSent,
        [this](const ControllerSettings& settings) { session_->SettingsSent(settings); });
    session_->Start();
}

// Called from the constructor while session_ is still null, but after chart_ is settled. The
// lambdas capture this and look at chart_ only when they run. Without a chart the sinks that draw
// stay unset, while the lines on stderr, the record's trouble and, if judged, the alarms keep
// theirs.
PourSession::Sinks WindowProgram::Sinks() {
    PourSession::Sinks sinks{.say = Say, .recordTrouble = recordTrouble_};
    if (setup_.judgesAlarms)
        sinks.alarm = [this](const AlarmChange& change) {
            ShowAlarm(change);
        };
    if (!chart_) return sinks;
    sinks.raised = [this](const std::map<AlarmId, QDateTime>& raised) {
        chart_->ShowAlarms(RaisedAlarmsLine(raised, setup_.language));
    };
    sinks.strength = [this](const CuringSummary& summary) {
        ShowStrength(summary);
    };
    sinks.plan = [this](const PourPlan& plan, bool proposing) {
        chart_->ShowPlan(plan, proposing);
    };
    // Gathers the earlier lines in history_ rather than in the curve; ReadRecord hands them to the
    // chart in one load.
    sinks.history = [this](const CuringRecord& earlier) {
        history_.Add(earlier);
    };
    return sinks;
}

// The body runs before the members are destroyed, so the notices are uninstalled while notices_
// still exists. Removing a translator that was never installed does nothing.
WindowProgram::~WindowProgram() {
    UninstallNotices();
    QCoreApplication::removeTranslator(&translator_);
}

void WindowProgram::Show() {
    form_->show();
    if (!chart_) return;
    PlaceBeside(*chart_, *form_);
    chart_->show();
}

// The record, read once before any new reading: the chart's history comes with it.
void WindowProgram::ReadRecord() {
    // The session reads the record even when there is no chart; only reporting the skipped lines
    // as "not drawn" and loading the curve depend on one.
    const std::optional<RecordReading> reading = session_->ReadRecord();
    if (!chart_) return;
    if (reading) SaySkipped(*setup_.logPath, *reading, QStringLiteral("not drawn"));
    // The exchange leaves history_ empty, so the earlier lines are not held twice once the chart
    // has them.
    chart_->Curve().Load(std::exchange(history_, CurveColumns()));
}

void WindowProgram::ShowStrength(const CuringSummary& summary) {
    // The strength is shown over the curve's time span, from its earliest to its latest reading,
    // so an empty curve gives nothing to place it on.
    const CurveColumns& columns = chart_->Curve().Columns();
    if (summary.strength && !columns.Empty())
        chart_->ShowStrength(*summary.strength, columns.EarliestMsecs(), columns.LatestMsecs());
}

void WindowProgram::ShowAlarm(const AlarmChange& change) {
    const AlarmNotice notice =
        OperatorNotice(change, setup_.pour.limits, setup_.pour.name, setup_.language);
    desktop_.Show(AlarmName(change.id), notice.title, notice.text, change.raised);
}
