// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/remote_control.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <array>
#include <memory>

#include "broker/broker_payloads.h"
#include "controller/clock.h"
#include "controller/protocol.h"
#include "controller/values.h"
#include "curing/curing_record.h"
#include "link/escaped.h"
#include "remote/settings_change.h"

namespace {

// Judges each message from the broker, runs what may run and sees to its answer. Take sorts out
// payloads that are no command, copies of commands still open or already answered, and refusals;
// CarryOut settles a command at once through a hook or hands work to the controller's line.
// Refusals of new commands and finished commands both end in Ended, which answers, records and
// logs. An id stays in carrying_ while it is open and then moves to answered_, so a copy is looked
// for in both. Work on the line may end after Take has returned, so its callbacks hold copies.
struct ClockProgress {
    ClockFields fields;
    // Counts the fields whose write returned, so it is also the zero-based index of the field
    // being written when the exchange breaks off.
    int written = 0;
};

// In the order the clock fields are written, so that the count of written fields picks the name of
// the one that failed: after two writes, index 2 gives "second", the third of six.
constexpr std::array<const char*, 6> ClockFieldNames{"minute", "hour", "second",
                                                     "month",  "year", "day"};

// What an applied change leaves without effect, as the controller holds its settings after it:
// a set point, a power or a hysteresis while heating is not allowed, a set point or a hysteresis
// at no power.
std::optional<QString> WithoutEffect(const SettingsChange& change,
                                     const std::optional<RecordSettings>& after) {
    // Without a status read back there is nothing to judge the change by.
    if (!after) return std::nullopt;
    const bool heatingNamed = change.setpoint || change.powerPercent || change.hysteresis;
    // Tested before the power, since at most one warning is given. A change that names a set point
    // and a power while heating is off warns of the set point alone.
    if (heatingNamed && after->heatingAllowed == 0)
        return QStringLiteral("heating is not allowed: the %1 has no effect until it is")
            .arg(change.setpoint       ? QStringLiteral("set point")
                 : change.powerPercent ? QStringLiteral("power")
                                       : QStringLiteral("hysteresis"));
    // A change that names just the power gets no warning here, even when it sets 0. With a power
    // of 0 and a hysteresis in one change, the hysteresis is what the warning names.
    if ((change.setpoint || change.hysteresis) && after->powerPercent == 0)
        return QStringLiteral("the power is 0 %: the %1 has no effect until it is more")
            .arg(change.setpoint ? QStringLiteral("set point") : QStringLiteral("hysteresis"));
    return std::nullopt;
}

}  // namespace

// The hooks now and say may be called during construction already, so they must be set by then.
// CarryOut tests resumePlan and acknowledge for being absent; the other hooks are called as they
// are.
RemoteControl::RemoteControl(RemoteSettings settings, QString resultTopic,
                             AnsweredCommands answered, Hooks hooks)
    : settings_(settings),
      resultTopic_(std::move(resultTopic)),
      answered_(std::move(answered)),
      hooks_(std::move(hooks)) {
    if (const std::optional<QString>& doubt = answered_.Doubt()) {
        doubtedBefore_ = hooks_.now();
        hooks_.say(QStringLiteral("the memory of answered commands %1 cannot be trusted (%2): no "
                                  "command made before now runs, lest it run twice")
                       .arg(answered_.Path(), *doubt));
    }
    // The timer is single-shot and starts itself again only after a summary. With a quiet time of
    // 60 s, a bad payload at 0 s is logged at once, those at 10 s and 20 s are counted, and at 60
    // s one line tells of 2 more. If none follow by 120 s the timer rests, and the next one is
    // logged at once again.
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        if (unsaid_ == 0) return;
        hooks_.say(QStringLiteral("refused %1 more messages that were no command (the last: %2)")
                       .arg(unsaid_)
                       .arg(lastUnsaid_));
        unsaid_ = 0;
        quiet_.start(hooks_.quiet);
    });
}

RemoteControl::Destination RemoteControl::DestinationOf(const CommandMessage& message) const {
    // The monitor writes only its own topics: a response topic elsewhere gets no answer there.
    if (message.responseTopic && message.responseTopic->startsWith(resultTopic_ + u'/') &&
        message.responseTopic->size() > resultTopic_.size() + 1 &&
        !message.responseTopic->contains(u'+') && !message.responseTopic->contains(u'#'))
        return {message.responseTopic, message.correlation};
    // An empty destination still goes to hooks_.answer, without response topic and correlation.
    // With the result topic "h/set/result", "h/set/result/a" is accepted; "h/set/result/" has
    // nothing after the slash and "h/set/results" lacks the slash, so both end here.
    return {};
}

// The order of the checks matters: copies are looked for before the retained flag, a refusal or a
// doubted memory is considered, so that a copy gets the first answer even if it would be judged
// differently now. The time is taken once, so that these checks share one moment.
void RemoteControl::Take(const CommandMessage& message) {
    const QDateTime now = hooks_.now();
    const Destination destination = DestinationOf(message);
    const auto parsed = ParseRemoteCommand(message.payload, now, settings_.maxAge);
    if (const CommandRefusal* refusal = std::get_if<CommandRefusal>(&parsed);
        refusal && !refusal->isCommand) {
        NoCommand(refusal->reason, destination);
        return;
    }
    // Relies on the parser giving an id with each refusal whose isCommand is true; the other
    // refusals have left the method above.
    const QString id = std::holds_alternative<RemoteCommand>(parsed)
                           ? std::get<RemoteCommand>(parsed).id
                           : *std::get<CommandRefusal>(parsed).id;
    // QoS 1 may deliver a command twice: a copy is answered as the first, never run again. An id
    // used again for another command is no copy: that delivery is refused, the first stands.
    const QByteArray digest =
        QCryptographicHash::hash(message.payload, QCryptographicHash::Sha256).toHex();
    // The memory of answers learns of a command when it ends, so open ones have to be looked up
    // here. The copy's destination joins the list, and Ended answers the whole list with one
    // payload.
    if (const auto waiting = carrying_.find(id); waiting != carrying_.end()) {
        if (digests_[id] != digest) {
            RefuseAnother(id, destination);
            return;
        }
        waiting->second.push_back(destination);
        hooks_.say(QStringLiteral("command %1 came again while it waits: it runs once").arg(id));
        return;
    }
    // When the memory holds an answer but no digest for it, the id alone makes the delivery a
    // copy.
    if (const std::optional<QByteArray> first = answered_.AnswerTo(id, now)) {
        if (const auto firstDigest = answered_.DigestOf(id, now);
            firstDigest && *firstDigest != digest) {
            RefuseAnother(id, destination);
            return;
        }
        Answer(id, *first, {destination});
        hooks_.say(
            QStringLiteral("command %1 came again: answered as the first time, not run again")
                .arg(id));
        return;
    }
    // From here on the command is new. Answer takes the digest out again when it remembers the
    // command, so it has to be stored before the paths below, refusals included.
    digests_[id] = digest;
    if (message.retained) {
        Refuse({id, QStringLiteral("retained: a command left on the broker never runs")},
               destination);
        return;
    }
    if (const CommandRefusal* refusal = std::get_if<CommandRefusal>(&parsed)) {
        Refuse(*refusal, destination);
        return;
    }
    const RemoteCommand& command = std::get<RemoteCommand>(parsed);
    // Past the largest age a command may have, none made before the start can come.
    if (doubtedBefore_ && now > doubtedBefore_->addSecs(settings_.maxAge.count()))
        doubtedBefore_.reset();
    // A time in whole seconds, as senders give it, made in the start's second is taken.
    if (doubtedBefore_ && command.time.toSecsSinceEpoch() < doubtedBefore_->toSecsSinceEpoch()) {
        // With a start at 12:00:00.7, a command made at 12:00:00 passes, as both fall in the same
        // second, while one made at 11:59:59 ends here.
        Refuse({id, QStringLiteral("made before the monitor started, whose memory of answered "
                                   "commands was lost: it may have run already")},
               destination);
        return;
    }
    CarryOut(command, destination);
}

// Answered to this delivery alone, and neither recorded nor remembered: the id's first command
// keeps its answer.
void RemoteControl::RefuseAnother(const QString& id, const Destination& destination) {
    const QString reason =
        QStringLiteral("id %1 was used for another command within the hour").arg(Escaped(id, 64));
    const QJsonObject answer{{QStringLiteral("id"), id},
                             {QStringLiteral("status"), QStringLiteral("refused")},
                             {QStringLiteral("reason"), reason},
                             {QStringLiteral("settings"), QJsonValue::Null}};
    // Sent directly and not through Answer: while the first command is still open, Answer would
    // take its digest and remember this refusal as its result, and later copies of the first
    // command would get the wrong answer.
    hooks_.answer({QJsonDocument(answer).toJson(QJsonDocument::Compact), destination.responseTopic,
                   destination.correlation});
    hooks_.say(QStringLiteral("refused a command: %1").arg(reason));
}

void RemoteControl::NoCommand(const QString& reason, const Destination& destination) {
    const QJsonObject answer{{QStringLiteral("id"), QJsonValue::Null},
                             {QStringLiteral("status"), QStringLiteral("refused")},
                             {QStringLiteral("reason"), reason},
                             {QStringLiteral("settings"), QJsonValue::Null}};
    // Without an id, Answer sends and then returns before it touches the memory. The sender is
    // answered even while the log is quiet.
    Answer(std::nullopt, QJsonDocument(answer).toJson(QJsonDocument::Compact), {destination});
    if (quiet_.isActive()) {
        ++unsaid_;
        lastUnsaid_ = reason;
        return;
    }
    hooks_.say(QStringLiteral("refused a message that is no command: %1").arg(reason));
    quiet_.start(hooks_.quiet);
}

// Takes the same road as a finished command: the delivery is entered as waiting so that Ended
// finds where to answer. No sender is entered, so the record's line names none.
void RemoteControl::Refuse(const CommandRefusal& refusal, const Destination& destination) {
    carrying_[*refusal.id] = {destination};
    Ended(*refusal.id, QStringLiteral("refused"), refusal.reason, std::nullopt, {}, refusal.reason);
}

void RemoteControl::CarryOut(const RemoteCommand& command, const Destination& destination) {
    // Entered before any work is handed over, so that a copy arriving during the wait finds the
    // command, and so does Ended, however soon it comes.
    carrying_[command.id] = {destination};
    if (!command.by.isEmpty()) senders_[command.id] = command.by;
    // Copied because the command belongs to a local of Take, which may be gone when the work on
    // the line ends.
    const QString id = command.id;
    // Acknowledging an alarm and resuming the plan need no turn on the line here: the hook's
    // result is the outcome at once, and an empty one means success.
    if (const AlarmAck* ack = std::get_if<AlarmAck>(&command.action)) {
        const QString name = AlarmName(ack->alarm);
        const std::optional<QString> refused =
            hooks_.acknowledge ? hooks_.acknowledge(ack->alarm, command.by)
                               : std::optional(QStringLiteral("ack: this pour judges no alarms"));
        if (refused)
            Ended(id, QStringLiteral("refused"), refused, std::nullopt, {}, *refused);
        else
            Ended(id, QStringLiteral("applied"), std::nullopt, std::nullopt, {},
                  QStringLiteral("alarm %1 acknowledged").arg(name));
        return;
    }
    if (std::holds_alternative<PlanResume>(command.action)) {
        const std::optional<QString> refused =
            hooks_.resumePlan
                ? hooks_.resumePlan()
                : std::optional(QStringLiteral("plan: the pour has no plan to apply"));
        if (refused)
            Ended(id, QStringLiteral("refused"), refused, std::nullopt, {}, *refused);
        else
            Ended(id, QStringLiteral("applied"), std::nullopt, std::nullopt, {},
                  QStringLiteral("the plan is carried out again"));
        return;
    }
    if (std::holds_alternative<ClockSet>(command.action)) {
        // Shared by both callbacks: the body fills it during the exchange and done reads it
        // afterwards, also when the body broke off part way. The body captures a copy of the now
        // hook instead of this, so it touches no member.
        auto progress = std::make_shared<ClockProgress>();
        hooks_.runOnLine(
            {.body =
                 [progress, now = hooks_.now] {
                     // The clock is taken when the line is this command's, not when it came.
                     progress->fields = DeriveClockFields(now());
                     const ClockFields& f = progress->fields;
                     for (const std::int32_t value :
                          {f.Minute, f.Hour, f.Second, f.Month, f.Year, f.Day}) {
                         // Field numbers start at 1 while the count starts at 0: the minute goes
                         // to field 1 and the day, last, to field 6. The count rises after the
                         // write returns, so a field that broke off is not counted.
                         WriteClockField(static_cast<std::uint8_t>(progress->written + 1), value);
                         ++progress->written;
                     }
                 },
             .done = [this, id,
                      progress](ExchangeOutcome outcome) -> std::optional<ControllerStatus> {
                 if (outcome == ExchangeOutcome::Completed) {
                     const ClockFields& f = progress->fields;
                     Ended(id, QStringLiteral("applied"), std::nullopt, std::nullopt, {},
                           QStringLiteral("the controller's clock set to %1:%2:%3, %4.%5.")
                               .arg(f.Hour, 2, 10, QChar(u'0'))
                               .arg(f.Minute, 2, 10, QChar(u'0'))
                               .arg(f.Second, 2, 10, QChar(u'0'))
                               .arg(f.Day)
                               .arg(f.Month));
                 } else {
                     const QString reason = FailedAt(
                         outcome, QStringLiteral("the write of the clock's %1 (%2 of 6)")
                                      .arg(QLatin1String(ClockFieldNames[progress->written]))
                                      .arg(progress->written + 1));
                     Ended(id, QStringLiteral("failed"), reason, std::nullopt, {}, reason);
                 }
                 // Setting the clock reads no status, so there is none to hand back.
                 return std::nullopt;
             }});
        return;
    }
    const SettingsChange change = std::get<SettingsChange>(command.action);
    hooks_.runOnLine(SettingsChangeWork(
        change, [this, id, change, forced = command.force](const SettingsOutcome& outcome) {
            // A failure also passes on what was sent and read back, so that the record and the
            // answer show how far the change got.
            if (outcome.failure)
                Ended(id, QStringLiteral("failed"), outcome.failure, outcome.readBack, outcome.sent,
                      *outcome.failure);
            else
                Ended(id, QStringLiteral("applied"), std::nullopt, outcome.readBack, outcome.sent,
                      outcome.changes, WithoutEffect(change, outcome.readBack), forced);
        }));
}

void RemoteControl::Ended(const QString& id, const QString& status,
                          const std::optional<QString>& reason,
                          const std::optional<RecordSettings>& settings, const RecordSettings& sent,
                          const QString& done, const std::optional<QString>& warning, bool forced) {
    const QDateTime now = hooks_.now();
    QJsonObject answer{
        {QStringLiteral("id"), id},
        {QStringLiteral("status"), status},
        {QStringLiteral("reason"), reason ? QJsonValue(*reason) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("settings"),
         settings ? QJsonValue(SettingsPayload(*settings)) : QJsonValue(QJsonValue::Null)}};
    if (warning) answer.insert(QStringLiteral("warning"), *warning);
    if (forced) answer.insert(QStringLiteral("forced"), true);
    const QByteArray payload = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // Closes the id: the deliveries are taken out here, and Answer puts the result into the
    // memory, where later copies look.
    const auto waiting = carrying_.extract(id);
    Answer(id, payload, waiting.empty() ? std::vector<Destination>{} : waiting.mapped());
    // A forced command that failed is recorded as "remote:failed", like any other failure.
    const bool forcedApplied = forced && status == u"applied";
    // Taken out and not just read: CarryOut enters a name only when there is one, so a name left
    // behind would pass to a later command with the same id.
    const QString by = senders_.contains(id) ? senders_.extract(id).mapped() : QString();
    hooks_.record(
        now,
        ActAction(
            forcedApplied ? QStringLiteral("remote:forced") : QStringLiteral("remote:") + status,
            {id, status == u"applied" ? QString() : reason.value_or(QString()), by}),
        sent);
    hooks_.say(QStringLiteral("command %1%2 %3%4: %5%6")
                   .arg(id, by.isEmpty() ? QString() : QStringLiteral(" from ") + by, status,
                        forcedApplied ? QStringLiteral(" (forced)") : QString(), done,
                        warning ? QStringLiteral("; ") + *warning : QString()));
}

void RemoteControl::Answer(const std::optional<QString>& id, const QByteArray& payload,
                           const std::vector<Destination>& destinations) {
    for (const Destination& destination : destinations)
        hooks_.answer({payload, destination.responseTopic, destination.correlation});
    // An id already in the memory keeps its first answer, so answering a copy ends here.
    if (!id || answered_.AnswerTo(*id, hooks_.now())) return;
    QString error;
    const QByteArray digest =
        digests_.contains(*id) ? digests_.extract(*id).mapped() : QByteArray();
    if (answered_.Remember(*id, payload, digest, hooks_.now(), &error)) {
        // A success clears the flag, so the first failure after it is said again, while further
        // failures in a row stay silent.
        keepingFailed_ = false;
    } else if (!std::exchange(keepingFailed_, true)) {
        hooks_.say(QStringLiteral("cannot keep the answered commands in %1: %2; a command "
                                  "delivered again after a restart would run again")
                       .arg(answered_.Path(), error));
    }
}
