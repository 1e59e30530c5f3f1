// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/remote_control.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <array>
#include <memory>

#include "controller/clock.h"
#include "controller/protocol.h"
#include "controller/values.h"

namespace {

// A status the controller's reply did not carry in full keeps these, which no byte can be.
constexpr std::int32_t NotCarried = -1;
// Given to RequestStatus as the status to start from, and also the initial value of the progress
// below, so an exchange that ended before any reply looks the same as a reply that lacked values.
constexpr ControllerStatus Unknown{
    {NotCarried, NotCarried, NotCarried, NotCarried},
    {NotCarried, NotCarried, NotCarried, NotCarried, NotCarried, NotCarried}};

// One missing value among the ten is enough to make the status unusable, even if it is a reading
// and not a setting.
bool Whole(const ControllerStatus& status) {
    const ControllerReadings& r = status.Readings;
    const ControllerSettings& s = status.Settings;
    for (const std::int32_t value :
         {r.ConcreteTemperature, r.AmbientWhole, r.AmbientFraction, r.LineCurrent, s.PowerPercent,
          s.ConcreteSetpoint, s.HeatingEnabled, s.NoHeatLimit, s.Hysteresis, s.BacklightMode})
        if (value == NotCarried) return false;
    return true;
}

// The record's column of each setting, in the order a send writes them.
constexpr std::array<const char*, 6> SettingKeys{"power_pct",       "setpoint_c",
                                                 "heating_allowed", "no_heat_below_c",
                                                 "hysteresis_c",    "illumination"};
// Entry i must be the same setting as entry i of SettingKeys: the answers and the texts about
// changes pair the two by index.
constexpr std::array<std::optional<int> RecordSettings::*, 6> SettingFields{
    &RecordSettings::powerPercent, &RecordSettings::setpoint,   &RecordSettings::heatingAllowed,
    &RecordSettings::noHeatBelow,  &RecordSettings::hysteresis, &RecordSettings::illumination};

// Starts from the settings the controller has just reported, so those the command leaves out are
// sent back as they were. The no-heat limit changes sign on the way: a command's -5 becomes the
// controller's 5.
ControllerSettings Changed(ControllerSettings settings, const SettingsChange& change) {
    if (change.powerPercent) settings.PowerPercent = *change.powerPercent;
    if (change.setpoint) settings.ConcreteSetpoint = *change.setpoint;
    if (change.heatingAllowed) settings.HeatingEnabled = *change.heatingAllowed;
    if (change.noHeatBelow) settings.NoHeatLimit = -*change.noHeatBelow;
    if (change.hysteresis) settings.Hysteresis = *change.hysteresis;
    if (change.illumination) settings.BacklightMode = *change.illumination;
    return settings;
}

// A setting without a value gets no key, rather than a null.
QJsonObject SettingsObject(const RecordSettings& settings) {
    QJsonObject object;
    for (std::size_t i = 0; i < SettingKeys.size(); ++i)
        if (const std::optional<int>& value = settings.*SettingFields[i])
            object.insert(QLatin1String(SettingKeys[i]), *value);
    return object;
}

// "setpoint_c from 14 to 16, power_pct from 30 to 50", or that nothing changed.
QString ChangeText(const ControllerSettings& before, const ControllerSettings& after) {
    // Both sides are converted to the record's units and signs, so the text reads as a command
    // would be written. Taking the values below relies on RecordSettingsOf filling in all six.
    const RecordSettings was = RecordSettingsOf(before);
    const RecordSettings now = RecordSettingsOf(after);
    QStringList changes;
    for (std::size_t i = 0; i < SettingKeys.size(); ++i)
        if (was.*SettingFields[i] != now.*SettingFields[i])
            changes << QStringLiteral("%1 from %2 to %3")
                           .arg(QLatin1String(SettingKeys[i]))
                           .arg(*(was.*SettingFields[i]))
                           .arg(*(now.*SettingFields[i]));
    return changes.isEmpty() ? QStringLiteral("the controller had these settings already")
                             : changes.join(QStringLiteral(", "));
}

// Why an exchange that did not complete ended, at the step it had reached.
QString FailedAt(ExchangeOutcome outcome, const QString& step) {
    // Completed is listed so that the switch covers each outcome; it would fall through to the
    // general text at the end.
    switch (outcome) {
        case ExchangeOutcome::DeviceMissing:
            return QStringLiteral("the converter cannot be opened");
        case ExchangeOutcome::NoAnswer:
            return QStringLiteral("the controller did not answer %1").arg(step);
        case ExchangeOutcome::LinkFailed:
            return QStringLiteral("a read or write on the line failed in %1").arg(step);
        case ExchangeOutcome::Busy:
            return QStringLiteral("another exchange holds the line");
        case ExchangeOutcome::Completed:
            break;
    }
    return QStringLiteral("the exchange failed in %1").arg(step);
}

const QString StatusBefore = QStringLiteral("the status read before the change");
const QString StatusAfter = QStringLiteral("the status read after the change");

// `index` counts from zero and the text from one: index 1 gives "(2 of 6)".
QString WriteStep(const char* what, int index) {
    return QStringLiteral("the write of %1 (%2 of 6)").arg(QLatin1String(what)).arg(index + 1);
}

// How far a change of settings got on the line: the body runs on the exchanges' thread and
// may end at any wait, and what it reached is judged here once it has.
struct SettingsProgress {
    ControllerStatus before = Unknown;
    // Has meaning only once a write was begun; before that it must not be reported as sent.
    ControllerSettings sent;
    int written = 0;  // parameters the controller acknowledged
    bool readBack = false;
    ControllerStatus after = Unknown;
};

// `written` serves both as the count of acknowledged fields and as the index of the one that was
// being written when the exchange ended.
struct ClockProgress {
    ClockFields fields;
    int written = 0;
};

// In the order the clock's fields are written in CarryOut; a failure looks up its field's name
// here by the number already written.
constexpr std::array<const char*, 6> ClockFieldNames{"minute", "hour", "second",
                                                     "month",  "year", "day"};

}  // namespace

RemoteControl::RemoteControl(RemoteSettings settings, QString resultTopic,
                             AnsweredCommands answered, Hooks hooks)
    : settings_(settings),
      resultTopic_(std::move(resultTopic)),
      answered_(std::move(answered)),
      hooks_(std::move(hooks)) {
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        // A quiet period in which nothing was held back ends without a restart, so the next
        // message that is no command is reported at once.
        if (unsaid_ == 0) return;
        hooks_.say(QStringLiteral("refused %1 more messages that were no command (the last: %2)")
                       .arg(unsaid_)
                       .arg(lastUnsaid_));
        unsaid_ = 0;
        // After a summary another period begins, so a steady stream of such messages gives one
        // line per period.
        quiet_.start(hooks_.quiet);
    });
}

// With the result topic "p/result", "p/result/x" is accepted, while "p/result", "p/result/" and
// "p/results/x" are not. Wildcards are refused because MQTT does not allow them in a topic
// published to. An empty destination drops the correlation data as well.
RemoteControl::Destination RemoteControl::DestinationOf(const CommandMessage& message) const {
    // The monitor writes only its own topics: a response topic elsewhere gets no answer there.
    if (message.responseTopic && message.responseTopic->startsWith(resultTopic_ + u'/') &&
        message.responseTopic->size() > resultTopic_.size() + 1 &&
        !message.responseTopic->contains(u'+') && !message.responseTopic->contains(u'#'))
        return {message.responseTopic, message.correlation};
    return {};
}

// The order of the checks matters. Copies are looked for before the retained flag and the parser's
// refusal are acted on, so a copy that arrives after its time has run out gets the first answer
// and not a refusal for its age. Only a new, valid and unretained command reaches CarryOut.
void RemoteControl::Take(const CommandMessage& message) {
    const QDateTime now = hooks_.now();
    const Destination destination = DestinationOf(message);
    const auto parsed = ParseRemoteCommand(message.payload, now, settings_.maxAge);
    if (const CommandRefusal* refusal = std::get_if<CommandRefusal>(&parsed);
        refusal && !refusal->isCommand) {
        NoCommand(refusal->reason, destination);
        return;
    }
    // A refusal that gets this far has an id: the parser leaves it out only from those that count
    // as no command, and these have returned above.
    const QString id = std::holds_alternative<RemoteCommand>(parsed)
                           ? std::get<RemoteCommand>(parsed).id
                           : *std::get<CommandRefusal>(parsed).id;
    // QoS 1 may deliver a command twice: a copy is answered as the first, never run again.
    if (const auto waiting = carrying_.find(id); waiting != carrying_.end()) {
        // The copy's destination joins the first one's, so Ended answers both. The id alone
        // decides what is a copy; the contents are not compared.
        waiting->second.push_back(destination);
        hooks_.say(QStringLiteral("command %1 came again while it waits: it runs once").arg(id));
        return;
    }
    if (const std::optional<QByteArray> first = answered_.AnswerTo(id, now)) {
        // Answer finds the id already kept and does not store it again.
        Answer(id, *first, {destination});
        hooks_.say(
            QStringLiteral("command %1 came again: answered as the first time, not run again")
                .arg(id));
        return;
    }
    // The refusal is kept like any other answer, so the same retained message delivered again is
    // met by the check above for as long as the answer is kept.
    if (message.retained) {
        Refuse({id, QStringLiteral("retained: a command left on the broker never runs")},
               destination);
        return;
    }
    if (const CommandRefusal* refusal = std::get_if<CommandRefusal>(&parsed)) {
        Refuse(*refusal, destination);
        return;
    }
    CarryOut(std::get<RemoteCommand>(parsed), destination);
}

// Answered with a null id and neither kept nor recorded, as there is no id to know it by. The
// answer goes out each time; the log alone is held back. Of five such messages in one quiet
// period, the first is said at once and the other four are summed up when the timer fires.
void RemoteControl::NoCommand(const QString& reason, const Destination& destination) {
    const QJsonObject answer{{QStringLiteral("id"), QJsonValue::Null},
                             {QStringLiteral("status"), QStringLiteral("refused")},
                             {QStringLiteral("reason"), reason},
                             {QStringLiteral("settings"), QJsonValue::Null}};
    Answer(std::nullopt, QJsonDocument(answer).toJson(QJsonDocument::Compact), {destination});
    if (quiet_.isActive()) {
        ++unsaid_;
        lastUnsaid_ = reason;
        return;
    }
    hooks_.say(QStringLiteral("refused a message that is no command: %1").arg(reason));
    quiet_.start(hooks_.quiet);
}

// Enters the command as if it were being carried out, so that Ended finds its destination and a
// refusal takes the same way out as a command that ran. The refusal must have an id. Nothing was
// sent, so the record gets no settings.
void RemoteControl::Refuse(const CommandRefusal& refusal, const Destination& destination) {
    carrying_[*refusal.id] = {destination};
    Ended(*refusal.id, QStringLiteral("refused"), refusal.reason, std::nullopt, {}, refusal.reason);
}

// Each action is given to the line as two parts: `body` talks to the controller and notes how far
// it got, and `done` turns that and the outcome into an answer. They share `progress`, which both
// own, because this method may return before either has run. `body` does not touch this object.
// The destination is entered first, so that `done` and any copy arriving meanwhile can find it.
void RemoteControl::CarryOut(const RemoteCommand& command, const Destination& destination) {
    carrying_[command.id] = {destination};
    const QString id = command.id;
    if (std::holds_alternative<ClockSet>(command.action)) {
        auto progress = std::make_shared<ClockProgress>();
        hooks_.runOnLine(
            {.body =
                 [progress, now = hooks_.now] {
                     // The clock is taken when the line is this command's, not when it came.
                     progress->fields = DeriveClockFields(now());
                     const ClockFields& f = progress->fields;
                     for (const std::int32_t value :
                          {f.Minute, f.Hour, f.Second, f.Month, f.Year, f.Day}) {
                         // The controller's field numbers start at 1, for the minute. The count
                         // rises after the write returns, so if the third write fails it stands at
                         // 2, and the failure is reported as the "second" (3 of 6).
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
    auto progress = std::make_shared<SettingsProgress>();
    hooks_.runOnLine(
        {.body =
             [progress, change] {
                 // Read afresh within the same exchange as the writes, so the settings the command
                 // leaves out are taken from the controller as it is now, not from an older
                 // reading.
                 progress->before = RequestStatus(Unknown);
                 // A reply cut short leaves settings unknown, and they must not be sent back.
                 if (!Whole(progress->before)) return;
                 progress->sent = Changed(progress->before.Settings, change);
                 // All six parameters are written, even when the command names one. Their order
                 // must be that of SettingKeys, since `written` is used as an index into it.
                 for (const ParameterAddress& address : ParameterOrder) {
                     WriteParameter(address.group, address.index, progress->sent.*address.setting);
                     ++progress->written;
                 }
                 // Set before the read and not after it, so that an exchange ending in that read
                 // is reported at the right step.
                 progress->readBack = true;
                 progress->after = RequestStatus(Unknown);
             },
         .done = [this, id, progress](ExchangeOutcome outcome) -> std::optional<ControllerStatus> {
             const SettingsProgress& p = *progress;
             // Empty until the controller has acknowledged a write, so the record shows no
             // settings for a command that changed nothing. From the first acknowledgement on it
             // is the full set meant for the controller.
             const RecordSettings sent =
                 p.written > 0 || p.readBack ? RecordSettingsOf(p.sent) : RecordSettings{};
             const auto fail = [&](const QString& reason,
                                   const std::optional<RecordSettings>& readBack) {
                 Ended(id, QStringLiteral("failed"), reason, readBack, sent, reason);
             };
             if (outcome != ExchangeOutcome::Completed) {
                 // The step follows from what was reached: the second read if it had begun, a
                 // write if the first status came whole, otherwise the first read. With three
                 // writes acknowledged, it names no_heat_below_c (4 of 6).
                 fail(FailedAt(outcome, p.readBack ? StatusAfter
                                        : Whole(p.before)
                                            ? WriteStep(SettingKeys[p.written], p.written)
                                            : StatusBefore),
                      std::nullopt);
                 // The status from before the change is still handed back if it came whole,
                 // although some of the writes may have been made since.
                 return Whole(p.before) ? std::optional(p.before) : std::nullopt;
             }
             // The exchange completed, but `body` returned early without writing anything.
             if (!Whole(p.before)) {
                 fail(QStringLiteral("%1 came short: nothing was sent").arg(StatusBefore),
                      std::nullopt);
                 return std::nullopt;
             }
             // The writes were all acknowledged, yet without a whole second status the command
             // counts as failed, and its answer carries null for the settings.
             if (!Whole(p.after)) {
                 fail(QStringLiteral("%1 came short: the settings are not confirmed")
                          .arg(StatusAfter),
                      std::nullopt);
                 return p.before;
             }
             const RecordSettings readBack = RecordSettingsOf(p.after.Settings);
             // Acknowledged writes are not taken as proof: "applied" needs the status read back to
             // hold exactly what was sent. Otherwise the answer is "failed", with the settings the
             // controller really reported, and the reason lists each that differs.
             if (p.after.Settings != p.sent) {
                 QStringList differ;
                 for (std::size_t i = 0; i < SettingKeys.size(); ++i)
                     if (sent.*SettingFields[i] != readBack.*SettingFields[i])
                         differ << QStringLiteral("%1 %2 sent, %3 read back")
                                       .arg(QLatin1String(SettingKeys[i]))
                                       .arg(*(sent.*SettingFields[i]))
                                       .arg(*(readBack.*SettingFields[i]));
                 fail(QStringLiteral("the settings read back differ from those sent: %1")
                          .arg(differ.join(QStringLiteral(", "))),
                      readBack);
                 return p.after;
             }
             Ended(id, QStringLiteral("applied"), std::nullopt, readBack, sent,
                   ChangeText(p.before.Settings, p.after.Settings));
             return p.after;
         }});
}

// The one way out for a command with an id, whether refused, failed or applied: it is answered,
// then recorded, then said. `reason` goes into the answer, `done` into the log line; `settings`
// are those read back and `sent` those written, and the two may differ.
void RemoteControl::Ended(const QString& id, const QString& status,
                          const std::optional<QString>& reason,
                          const std::optional<RecordSettings>& settings, const RecordSettings& sent,
                          const QString& done) {
    const QDateTime now = hooks_.now();
    const QJsonObject answer{
        {QStringLiteral("id"), id},
        {QStringLiteral("status"), status},
        {QStringLiteral("reason"), reason ? QJsonValue(*reason) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("settings"),
         settings ? QJsonValue(SettingsObject(*settings)) : QJsonValue(QJsonValue::Null)}};
    const QByteArray payload = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // Takes the id off the waiting list together with all the destinations gathered for it. From
    // here on a copy is recognised by the kept answer, which Answer stores next.
    const auto waiting = carrying_.extract(id);
    Answer(id, payload, waiting.empty() ? std::vector<Destination>{} : waiting.mapped());
    hooks_.record(now, QStringLiteral("remote:") + status, sent);
    hooks_.say(QStringLiteral("command %1 %2: %3").arg(id, status, done));
}

// Sends the answer to each destination and then keeps it under its id, which is what lets Take
// recognise a later copy.
void RemoteControl::Answer(const std::optional<QString>& id, const QByteArray& payload,
                           const std::vector<Destination>& destinations) {
    for (const Destination& destination : destinations)
        hooks_.answer({payload, destination.responseTopic, destination.correlation});
    // The first answer kept for an id stays; an answer without an id is not kept at all.
    if (!id || answered_.AnswerTo(*id, hooks_.now())) return;
    QString error;
    if (answered_.Remember(*id, payload, hooks_.now(), &error)) {
        keepingFailed_ = false;
    } else if (!std::exchange(keepingFailed_, true)) {
        hooks_.say(QStringLiteral("cannot keep the answered commands in %1: %2; a command "
                                  "delivered again after a restart would run again")
                       .arg(answered_.Path(), error));
    }
}
