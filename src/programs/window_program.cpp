// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/window_program.h"

#include <QJsonObject>
#include <QScreen>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

#include "link/driver.h"
#include "link/serial_driver.h"
#include "plan/pour_plan.h"
#include "pour/alarm_notices.h"
#include "pour/record_at_start.h"
#include "programs/program_lines.h"

namespace {

// Beside the window on its right where the screen has room, else on its left, and inside the
// screen in any case.
void PlaceBeside(QWidget& chart, const QWidget& window) {
    const QRect beside = window.frameGeometry();
    const QScreen* screen = window.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(beside.topLeft(), chart.size());
    constexpr int Spacing = 8;
    int x = beside.right() + 1 + Spacing;
    if (x + chart.width() > room.right() + 1) x = beside.left() - Spacing - chart.width();
    x = std::clamp(x, room.left(), std::max(room.left(), room.right() + 1 - chart.width()));
    const int y = std::clamp(beside.top(), room.top(),
                             std::max(room.top(), room.bottom() + 1 - chart.height()));
    chart.move(x, y);
}

}  // namespace

WindowProgram::WindowProgram(const WindowProgramSetup& setup, std::optional<ReadingsLog> log,
                             QDBusConnection bus)
    : setup_(setup), alarms_(setup.pour.limits), desktop_(std::move(bus)) {
    if (setup_.language == WindowLanguage::English) {
        if (!translator_.load(QStringLiteral(":/i18n/ovladani_en.qm")))
            throw std::runtime_error("the English texts are missing from the program");
        QCoreApplication::installTranslator(&translator_);
    }
    std::optional<QString> port = setup_.port;
    if (setup_.simulate) {
        simulated_ = std::make_unique<SimulatedController>();
        StartSite(*simulated_, setup_.play);
        port = QString::fromStdString(simulated_->SlavePath());
    }
    ftdi::InstallDriver(std::make_shared<SerialDriver>(port));
    InstallNotices(notices_);
    form_ = std::make_unique<TForm1>(WindowEnvironment{.notices = notices_, .now = setup_.now});
    notices_.SetOwner(form_.get());

    // Every stored reading goes to each receiver on its own: a record that cannot be written
    // does not keep a reading from the chart.
    if (log) {
        record_.emplace(std::move(*log), recordTrouble_);
        QObject::connect(form_.get(), &TForm1::ReadingStored,
                         [this](const StoredReading& reading) { record_->Take(reading); });
    }
    if (setup_.chart) {
        chart_ = std::make_unique<CuringChartWindow>();
        // Closing the chart leaves the operator window running; closing that ends both.
        chart_->setAttribute(Qt::WA_QuitOnClose, false);
        chart_->ShowLimits(setup_.pour.limits);
    }
    // The broker has the readings and alarms too; its state shows under the chart.
    if (setup_.broker) {
        publisher_ = std::make_unique<BrokerPublisher>(*setup_.broker);
        if (!setup_.judgesAlarms) publisher_->WithoutAlarms();
        if (chart_)
            QObject::connect(publisher_.get(), &BrokerPublisher::StateChanged, chart_.get(),
                             &CuringChartWindow::ShowBrokerState);
    }
    // With a calibration the chart and the office see the strength the record has reached.
    if (setup_.pour.strength && (chart_ || publisher_))
        maturing_.emplace(SummarySettingsOf(setup_.pour));
    if (record_ && publisher_) record_->OnReplaced([this] { publisher_->RecordReplaced(); });
    if (setup_.logPath) ReadRecord();
    if (chart_) {
        if (maturing_) ShowStrength(maturing_->Result(0));
        QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
            chart_->Curve().Add(RecordOf(reading));
        });
    }
    if (maturing_)
        QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
            maturing_->Add(RecordOf(reading));
            const CuringSummary summary = maturing_->Result(0);
            if (chart_) ShowStrength(summary);
            if (publisher_ && summary.strength)
                publisher_->TakeStrength(
                    StrengthPayload(*summary.strength, RecordTime(reading.time)));
        });
    FollowPlan();
    if (publisher_) {
        if (setup_.judgesAlarms) publisher_->TakeRaised(alarms_.Raised());
        publisher_->DescribePour(PourPayload(setup_.pour));
        publisher_->Start();
        QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
            publisher_->TakeReading(reading, RecordEnd());
        });
    }
    if (!setup_.judgesAlarms) return;
    // Alarms go to the record after the reading that raised them, to the desktop, and to the
    // chart window's alarm line; never to a box.
    QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
        AlarmsChanged(alarms_.Take(reading));
    });
    QObject::connect(form_.get(), &TForm1::PollFailed,
                     [this](const QDateTime& when) { AlarmsChanged(alarms_.PollFailed(when)); });
    QObject::connect(
        form_.get(), &TForm1::SettingsSent,
        [this](const ControllerSettings& settings) { alarms_.SettingsSent(settings); });
    if (chart_) chart_->ShowAlarms(RaisedAlarmsLine(alarms_.Raised()));
}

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

// The record, read once: the alarms it left raised, what the broker has not acknowledged, and
// the chart's history before any new reading.
void WindowProgram::ReadRecord() {
    CurveColumns history;
    CuringRecordReader::Take drawn;
    if (chart_ || maturing_)
        drawn = [this, &history](const CuringRecord& earlier) {
            if (chart_) history.Add(earlier);
            if (maturing_) maturing_->Add(earlier);
        };
    const QString& path = *setup_.logPath;
    const auto reading = ReadRecordAtStart(path, RecordEnd(),
                                           {.alarms = setup_.judgesAlarms ? &alarms_ : nullptr,
                                            .publisher = publisher_.get(),
                                            .history = drawn});
    if (const QString* error = std::get_if<QString>(&reading))
        Say(QStringLiteral("cannot read the record %1: %2").arg(path, *error));
    else if (chart_)
        SaySkipped(path, std::get<RecordReading>(reading), QStringLiteral("not drawn"));
    if (chart_) chart_->Curve().Load(std::move(history));
}

void WindowProgram::ShowStrength(const CuringSummary& summary) {
    const CurveColumns& columns = chart_->Curve().Columns();
    if (summary.strength && !columns.Empty())
        chart_->ShowStrength(*summary.strength, columns.EarliestMsecs(), columns.LatestMsecs());
}

void WindowProgram::AlarmsChanged(const std::vector<AlarmChange>& changes) {
    for (const AlarmChange& change : changes) {
        if (record_)
            record_->TakeAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        const AlarmNotice notice = OperatorNotice(change, setup_.pour.limits, setup_.pour.name);
        desktop_.Show(AlarmName(change.id), notice.title, notice.text, change.raised);
    }
    if (publisher_) publisher_->TakeAlarms(changes, alarms_.Raised(), RecordEnd());
    if (chart_ && !changes.empty()) chart_->ShowAlarms(RaisedAlarmsLine(alarms_.Raised()));
}

void WindowProgram::FollowPlan() {
    if (!chart_ || !record_ || !setup_.pour.plan || setup_.pour.plan->mode == PlanMode::Off) return;
    // After the record has taken the status read, which the plan starts from.
    QObject::connect(form_.get(), &TForm1::ReadingStored, [this](const StoredReading& reading) {
        if (reading.kind == StoredReading::Kind::Status) Plan();
    });
    QObject::connect(&planTimer_, &QTimer::timeout, [this] { Plan(); });
    QObject::connect(chart_.get(), &CuringChartWindow::ProposalTaken, form_.get(),
                     &TForm1::PutOnSettingsPage);
    planTimer_.start(std::chrono::hours(1));
    Plan();
}

void WindowProgram::Plan() {
    const PlanWithForecast planned =
        PlanPourReadingForecast(setup_.pour, record_->Path(), setup_.now());
    // A forecast that cannot be read is said together with what became of the plan.
    QStringList said;
    if (planned.forecastTrouble) said << *planned.forecastTrouble;
    if (const QString* error = std::get_if<QString>(&planned.plan)) {
        said << *error;
    } else {
        const QJsonObject& plan = std::get<QJsonObject>(planned.plan);
        if (const QJsonValue reason = plan.value(QStringLiteral("reason")); reason.isString())
            said << QStringLiteral("plan: ") + reason.toString();
        const bool proposing = setup_.pour.plan->mode == PlanMode::Propose;
        chart_->ShowPlan(plan, proposing);
        // A proposal goes to the record when it changes, as the monitor's does.
        if (const QJsonValue setpoint = plan.value(QStringLiteral("setpoint_c"));
            proposing && setpoint.isDouble()) {
            const RecordSettings proposal{
                .setpoint = setpoint.toInt(),
                .heatingAllowed = plan.value(QStringLiteral("heating_allowed")).toInt()};
            if (proposal != proposed_) {
                proposed_ = proposal;
                record_->TakeEvent(setup_.now(), QStringLiteral("plan:proposed"), proposal);
            }
        }
    }
    const QString line = said.join(QStringLiteral("; "));
    if (line != planSaid_ && !line.isEmpty()) Say(line);
    planSaid_ = line;
}

std::optional<qint64> WindowProgram::RecordEnd() const {
    return record_ ? record_->End() : std::nullopt;
}
