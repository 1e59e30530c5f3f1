// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/pour_session.h"

#include "broker/broker_payloads.h"
#include "broker/broker_publisher.h"
#include "curing/curing_record.h"
#include "pour/plan_follower.h"
#include "pour/record_at_start.h"
#include "pour/site_air.h"
#include "remote/answered_commands.h"
#include "remote/remote_control.h"
#include "remote/settings_change.h"

// The plan as the office sees it: with since when it is not carried out, when it is not.
QJsonObject PourSession::PublishedPlan(const PourPlan& plan) const {
    // planner_ is set by the time this runs: the plan hook leads here from PlanFollower::Plan(),
    // which the planner's constructor does not call.
    QJsonObject json = PlanJson(plan);
    if (const std::optional<QDateTime>& since = planner_->SuspendedSince())
        json.insert(QStringLiteral("suspended_since"), RecordTime(*since));
    else
        json.insert(QStringLiteral("suspended_since"), QJsonValue::Null);
    return json;
}

// The order matters: the publisher and the planner are wired to the record, and the commands come
// last because they look at whether there is a planner. The hooks capture this, so the session
// must stay where it was built.
PourSession::PourSession(Setup setup, Sinks sinks)
    : setup_(std::move(setup)), sinks_(std::move(sinks)), alarms_(setup_.pour.limits) {
    // The log moves into the writer, and the emptied optional is reset. From here on record_ alone
    // tells whether there is a record.
    if (setup_.record) record_.emplace(std::move(*setup_.record), sinks_.recordTrouble.get());
    setup_.record.reset();
    if (setup_.broker) {
        publisher_ = std::make_unique<BrokerPublisher>(*setup_.broker);
        if (!setup_.judgesAlarms) publisher_->WithoutAlarms();
        if (record_) record_->OnReplaced([this] { publisher_->RecordReplaced(); });
    }
    if (setup_.pour.strength) maturing_.emplace(SummarySettingsOf(setup_.pour));
    // The planner reads the record by its path, so without a record there is none, and the later
    // uses of planner_ test for that.
    if (setup_.plans && setup_.pour.plan && record_) {
        const bool proposing = setup_.pour.plan->mode == PlanMode::Propose;
        planner_ = std::make_unique<PlanFollower>(
            setup_.pour, record_->Path(),
            PlanFollower::Hooks{
                .runOnLine = setup_.runOnLine,
                .plan =
                    [this, proposing](const PourPlan& plan) {
                        // The plan reaches the broker and the program before any alarm that it
                        // raises or clears, such as a short supply.
                        if (publisher_) publisher_->TakePlan(PublishedPlan(plan));
                        if (sinks_.plan) sinks_.plan(plan, proposing);
                        if (setup_.judgesAlarms)
                            AlarmsChanged(alarms_.PlanMade(plan.shortOfSupply, setup_.now()));
                    },
                .record = [this](
                              const QDateTime& when, const QString& action,
                              const RecordSettings& settings) { TakeAct(when, action, settings); },
                .say = sinks_.say,
                .forecast = [this] { return Forecast(); },
                .now = setup_.now});
        if (publisher_) publisher_->WithPlan();
        if (publisher_) ListenToTheAir();
    }
    // Commands need all four: a line to send on, a broker to answer through, a record to write to,
    // and the pour file's consent.
    if (setup_.runOnLine && publisher_ && record_ && setup_.pour.remote.enabled) TakeCommands();
}

PourSession::~PourSession() = default;

// The site's sensor and forecast through the broker: what they say goes to the record (the
// sensor) and to the plan; a message that is no air is said and passed over.
void PourSession::ListenToTheAir() {
    // Made first to learn its topics, and dropped when it has none, so that a set air_ later means
    // there is something to listen to.
    air_ = std::make_unique<SiteAir>(*setup_.pour.plan);
    if (air_->Topics().isEmpty()) {
        air_.reset();
        return;
    }
    publisher_->Listen(air_->Topics(), [this](const BrokerMessage& message) {
        if (const std::optional<QString> refused =
                air_->Take(message.topic, message.payload, setup_.now()))
            sinks_.say(*refused);
    });
}

const AirForecast* PourSession::Forecast() {
    if (!air_) return nullptr;
    // Taken once, so that the waiting message and the forecast's freshness are judged at the same
    // moment.
    const QDateTime now = setup_.now();
    if (const std::optional<QString> refused = air_->TakeWaiting(now)) sinks_.say(*refused);
    return air_->Forecast(now);
}

// The office's commands, when the answered ones can be kept: without those answered before a
// restart, a repeat could run twice.
void PourSession::TakeCommands() {
    // Kept beside the record: for "pour.csv" it is "pour.csv.commands".
    const QString path = record_->Path() + QStringLiteral(".commands");
    QString error;
    std::optional<AnsweredCommands> answered = AnsweredCommands::Open(path, setup_.now(), &error);
    // remote_ then stays null, and Start() tells the office that this pour takes no commands.
    if (!answered) {
        sinks_.say(QStringLiteral("cannot read %1: %2; commands from the office are not taken")
                       .arg(path, error));
        return;
    }
    const Topics topics = TopicsOf(setup_.broker->topicPrefix, setup_.broker->pourName);
    remote_ = std::make_unique<RemoteControl>(
        setup_.pour.remote, topics.result, std::move(*answered),
        RemoteControl::Hooks{
            .runOnLine = setup_.runOnLine,
            .answer = [this](const CommandAnswer& answer) { publisher_->Answer(answer); },
            .record = [this](const QDateTime& when, const QString& action,
                             const RecordSettings& settings) { TakeAct(when, action, settings); },
            .say = sinks_.say,
            .resumePlan = planner_ ? std::function<std::optional<QString>()>(
                                         [this] { return planner_->Resume(); })
                                   : nullptr,
            .acknowledge = setup_.judgesAlarms
                               ? std::function<std::optional<QString>(AlarmId, const QString&)>(
                                     [this](AlarmId alarm, const QString& by) {
                                         return Acknowledge(alarm, by);
                                     })
                               : nullptr});
    // Registered after remote_ is made, since the handler uses it without a test.
    publisher_->TakeCommands([this](const CommandMessage& message) { remote_->Take(message); });
    sinks_.say(QStringLiteral("taking commands from the office on %1, made at most %2 s before")
                   .arg(topics.command)
                   .arg(setup_.pour.remote.maxAge.count()));
}

// Goes before Start(): it fills the alarms, the strength and the acknowledgements that Start()
// shows and publishes. A record that cannot be read is said, and the session can still go on.
std::optional<RecordReading> PourSession::ReadRecord() {
    std::optional<RecordReading> read;
    if (record_) {
        // Left empty when neither the program nor the strength wants the lines.
        CuringRecordReader::Take earlier;
        if (sinks_.history || maturing_)
            earlier = [this](const CuringRecord& line) {
                if (sinks_.history) sinks_.history(line);
                if (maturing_) maturing_->Add(line);
            };
        const QString& path = record_->Path();
        const auto reading = ReadRecordAtStart(path, RecordEnd(),
                                               {.alarms = setup_.judgesAlarms ? &alarms_ : nullptr,
                                                .publisher = publisher_.get(),
                                                .history = earlier});
        if (const QString* error = std::get_if<QString>(&reading))
            sinks_.say(QStringLiteral("cannot read the record %1: %2").arg(path, *error));
        else
            read = std::get<RecordReading>(reading);
        // An alarm still raised that someone had in hand stays so across a restart.
        if (read)
            for (const auto& [name, acknowledgement] : read->acknowledged)
                if (const std::optional<AlarmId> alarm = AlarmFromName(name);
                    alarm && alarms_.Raised().contains(*alarm))
                    acknowledged_[*alarm] = {
                        acknowledgement.first,
                        QDateTime::fromString(acknowledgement.second, Qt::ISODate)};
    }
    return read;
}

// Shows what ReadRecord() restored, then gives the publisher its alarms and description before its
// connection starts. The planner comes last because its Start() makes a plan at once, which goes
// to the publisher.
void PourSession::Start() {
    if (maturing_ && sinks_.strength) sinks_.strength(maturing_->Result(0));
    if (setup_.judgesAlarms && sinks_.raised) sinks_.raised(alarms_.Raised());
    if (publisher_) {
        if (setup_.judgesAlarms) publisher_->TakeRaised(alarms_.Raised(), acknowledged_);
        // The office announces the controls of a pour whose monitor takes commands, and the
        // plan's resumption where there is a plan to resume.
        QJsonObject description = PourPayload(setup_.pour);
        description.insert(QStringLiteral("takes_commands"), remote_ != nullptr);
        description.insert(QStringLiteral("plans"), planner_ != nullptr);
        publisher_->DescribePour(description);
        publisher_->Start();
    }
    if (planner_) planner_->Start();
}

// The record goes first, as the broker is given the record's end after this reading and the
// planner reads the record afresh. Alarms and settings are brought up to date before Protect()
// judges by them.
void PourSession::TakeReading(const StoredReading& reading) {
    if (record_) record_->Take(reading);
    if (air_) {
        if (const std::optional<QString> refused = air_->TakeWaiting(reading.time))
            sinks_.say(*refused);
        // The air is written at the reading's own time, not the clock's, as an event without
        // settings.
        if (const std::optional<double> air = air_->DueInRecord(reading.time); air && record_)
            record_->TakeEvent(reading.time, AirAction(*air), {});
        for (const QString& change : air_->Changes(reading.time)) sinks_.say(change);
    }
    if (publisher_) publisher_->TakeReading(reading, RecordEnd());
    if (maturing_) {
        maturing_->Add(RecordOf(reading));
        const CuringSummary summary = maturing_->Result(0);
        if (sinks_.strength) sinks_.strength(summary);
        // The program gets each summary, the broker just one that has a strength.
        if (publisher_ && summary.strength)
            publisher_->TakeStrength(StrengthPayload(*summary.strength, RecordTime(reading.time)));
    }
    // If this read finds heating off and the concrete is at its minimum, held_ is updated here,
    // the alarms are judged next, and Protect() can act on both within the same call.
    if (reading.settings) TakeSettings(*reading.settings);
    if (setup_.judgesAlarms) AlarmsChanged(alarms_.Take(reading));
    Protect(reading);
    // After Protect(), so that its change is handed to the line before one the plan makes.
    if (planner_ && reading.settings) planner_->TakeStatus(*reading.settings);
}

void PourSession::PollFailed(const QDateTime& when) {
    // A failed poll brings no reading, so the alarms alone hear of it; where they are not judged
    // it changes nothing.
    if (setup_.judgesAlarms) AlarmsChanged(alarms_.PollFailed(when));
}

// Heating sent as off here counts as a person's act, which Protect() leaves alone. The planner is
// not told: it finds the difference at its next status read and suspends itself if it was
// applying.
void PourSession::SettingsSent(const ControllerSettings& settings) {
    alarms_.SettingsSent(settings);
    held_ = settings;
    heatingOffBy_ = settings.HeatingEnabled == HeatingOn ? OffBy::Nobody : OffBy::APerson;
}

// The hooks that lead here are made just where there is a record, so record_ is not tested. An act
// that says nothing of heating leaves heatingOffBy_ as it was.
void PourSession::TakeAct(const QDateTime& when, const QString& action,
                          const RecordSettings& settings) {
    record_->TakeEvent(when, action, settings);
    const QStringView kind = ActKind(action);
    if (settings.heatingAllowed == HeatingOn) {
        heatingOffBy_ = OffBy::Nobody;
    } else if (settings.heatingAllowed == HeatingOff) {
        // Off counts for acts that were carried out. A setting merely proposed, or one that
        // failed, switched nothing off and changes nothing here.
        if (kind == u"remote:forced")
            heatingOffBy_ = OffBy::APerson;
        else if (kind == u"plan:applied" || kind == u"remote:applied")
            heatingOffBy_ = OffBy::ThisProgram;
    }
}

// A status read: heating found off that none of this program's acts switched off was switched
// off at the site, unless nothing was known of it before.
void PourSession::TakeSettings(const ControllerSettings& settings) {
    // Off at the very first read gives Unknown, which Protect() may undo; on at one read and off
    // at the next, with no act between, gives APerson, which it obeys. An off already put down to
    // someone keeps its owner.
    if (settings.HeatingEnabled == HeatingOn)
        heatingOffBy_ = OffBy::Nobody;
    else if (heatingOffBy_ == OffBy::Nobody)
        heatingOffBy_ = held_ ? OffBy::APerson : OffBy::Unknown;
    // Stored last: the choice above asks whether anything was held before this read.
    held_ = settings;
}

void PourSession::Protect(const StoredReading& reading) {
    // Goes on just when heating is known to be off, not by a person, and no earlier attempt is
    // still under way.
    if (!setup_.runOnLine || !setup_.pour.plan || setup_.pour.plan->mode != PlanMode::Apply ||
        protecting_ || !held_ || held_->HeatingEnabled == HeatingOn ||
        (heatingOffBy_ != OffBy::ThisProgram && heatingOffBy_ != OffBy::Unknown))
        return;
    const auto& raised = alarms_.Raised();
    // The reading is compared directly as well, so a concrete exactly at its minimum counts even
    // if no alarm is raised: with a minimum of 5, a reading of 5.0 is cold.
    const bool cold = reading.readings.ConcreteTemperature <= setup_.pour.limits.minConcrete ||
                      raised.contains(AlarmId::ConcreteCold) ||
                      raised.contains(AlarmId::CoolingFast);
    if (!cold) return;
    // Set before the work is handed over, so that the callback clears it however soon it runs, and
    // readings in the meantime do not queue a second change.
    protecting_ = true;
    setup_.runOnLine(
        SettingsChangeWork({.heatingAllowed = HeatingOn}, [this](const SettingsOutcome& outcome) {
            protecting_ = false;
            // heatingOffBy_ is left as it was, so the next reading that is still cold tries again.
            if (outcome.failure) {
                record_->TakeEvent(setup_.now(), QStringLiteral("plan:protect-failed"),
                                   outcome.sent);
                sinks_.say(
                    QStringLiteral("heating could not be allowed again: %1").arg(*outcome.failure));
                return;
            }
            // held_ shows heating off until the next status read; Nobody keeps Protect() from
            // sending again before then.
            heatingOffBy_ = OffBy::Nobody;
            record_->TakeEvent(setup_.now(), QStringLiteral("plan:protected"), outcome.sent);
            sinks_.say(QStringLiteral("heating allowed again: the concrete is at its minimum or "
                                      "cools too fast, and heating was off (%1)")
                           .arg(outcome.changes));
        }));
}

// A person has the alarm in hand: recorded with their name, and published with the alarms, so
// that the office, Home Assistant and whoever is called see it taken. It stays raised.
std::optional<QString> PourSession::Acknowledge(AlarmId alarm, const QString& by) {
    // The text returned is the refusal, and nothing is recorded or published.
    if (!alarms_.Raised().contains(alarm))
        return QStringLiteral("ack: alarm %1 is not raised").arg(AlarmName(alarm));
    const QDateTime now = setup_.now();
    // A second acknowledgement replaces the first one's name and time.
    acknowledged_[alarm] = {by, now};
    // ReadRecord() takes acknowledgements back from the record after a restart, for alarms still
    // raised.
    if (record_)
        record_->TakeEvent(
            now, ActAction(QLatin1String(AlarmAcknowledgedPrefix) + AlarmName(alarm), {.by = by}),
            {});
    if (publisher_) publisher_->TakeRaised(alarms_.Raised(), acknowledged_);
    sinks_.say(QStringLiteral("alarm %1 acknowledged%2")
                   .arg(AlarmName(alarm), by.isEmpty() ? QString() : QStringLiteral(" by ") + by));
    return std::nullopt;
}

// Takes the changes of one reading, failed poll or plan together; with none, neither the broker
// nor the program is bothered.
void PourSession::AlarmsChanged(const std::vector<AlarmChange>& changes) {
    if (changes.empty()) return;
    // Forgotten before the broker gets the acknowledgements, so a cleared alarm is not published
    // as taken, and one raised again starts without a name.
    for (const AlarmChange& change : changes)
        if (!change.raised) acknowledged_.erase(change.id);
    for (const AlarmChange& change : changes) {
        if (record_)
            record_->TakeAlarm(change.time, AlarmName(change.id), change.raised, change.moment);
        if (sinks_.alarm) sinks_.alarm(change);
    }
    // Called once for the whole batch, after its lines went to the record, so that RecordEnd() is
    // asked with them written.
    if (publisher_) publisher_->TakeAlarms(changes, alarms_.Raised(), RecordEnd(), acknowledged_);
    if (sinks_.raised) sinks_.raised(alarms_.Raised());
}

// Empty without a record; the publisher and the reading at the start are handed that as it is.
std::optional<qint64> PourSession::RecordEnd() const {
    return record_ ? record_->End() : std::nullopt;
}
