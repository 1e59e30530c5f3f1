// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/settings_change.h"

#include <QStringList>
#include <memory>

#include "controller/protocol.h"
#include "controller/values.h"

namespace {

// A status the controller's reply did not carry in full keeps these, which no byte can be.
constexpr std::int32_t NotCarried = -1;
// Carries out a change of settings as one piece of work on the controller's line and reports how
// it ended. The body reads the status, lays the named settings over it, writes the parameters and
// reads the status again, leaving marks in a shared Progress as it goes. The done callback works
// out from those marks and the exchange's outcome which step failed or what changed. Both reads
// start from Unknown, so that a value the reply left out can be told from a real 0.
constexpr ControllerStatus Unknown{
    {NotCarried, NotCarried, NotCarried, NotCarried},
    {NotCarried, NotCarried, NotCarried, NotCarried, NotCarried, NotCarried}};

// One missing value makes the whole status unusable: settings the change does not name are written
// back as they were read, so a gap among them would be sent as -1.
bool Whole(const ControllerStatus& status) {
    const ControllerReadings& r = status.Readings;
    const ControllerSettings& s = status.Settings;
    for (const std::int32_t value :
         {r.ConcreteTemperature, r.AmbientWhole, r.AmbientFraction, r.LineCurrent, s.PowerPercent,
          s.ConcreteSetpoint, s.HeatingEnabled, s.NoHeatLimit, s.Hysteresis, s.BacklightMode})
        if (value == NotCarried) return false;
    return true;
}

// Compares what the controller held before and after, not what was asked for: a named setting that
// already had its value is left out. A column that went from 15 to 20 gives its name and "from 15
// to 20", in the record's units.
QString ChangeText(const ControllerSettings& before, const ControllerSettings& after) {
    const RecordSettings was = RecordSettingsOf(before);
    const RecordSettings now = RecordSettingsOf(after);
    QStringList changes;
    for (const SettingColumn& column : SettingColumns)
        if (was.*column.field != now.*column.field)
            changes << QStringLiteral("%1 from %2 to %3")
                           .arg(QLatin1String(column.name))
                           .arg(*(was.*column.field))
                           .arg(*(now.*column.field));
    return changes.isEmpty() ? QStringLiteral("nothing: the controller had these settings already")
                             : changes.join(QStringLiteral(", "));
}

const QString StatusBefore = QStringLiteral("the status read before the change");
const QString StatusAfter = QStringLiteral("the status read after the change");

// The index counts from zero: 2 gives "(3 of 6)".
QString WriteStep(const char* what, int index) {
    return QStringLiteral("the write of %1 (%2 of 6)").arg(QLatin1String(what)).arg(index + 1);
}

// How far a change got on the line: the body runs on the exchanges' thread and may end at any
// wait, and what it reached is judged on the loop's once it has.
struct Progress {
    ControllerStatus before = Unknown;
    ControllerSettings sent;
    int written = 0;  // parameters the controller acknowledged
    // Set when the writes are all acknowledged and before the second read begins, so that a break
    // in that read is not taken for a failed write.
    bool readBack = false;
    bool overtaken = false;
    ControllerStatus after = Unknown;
};

}  // namespace

// A missing converter or a busy line does not depend on the step, so the text leaves it out.
// Completed is no failure; it falls through to the general sentence.
QString FailedAt(ExchangeOutcome outcome, const QString& step) {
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

// Both callbacks share one Progress, which lives as long as either does. Each way through the
// second one calls done once and returns the newest status that was read whole, or none.
LineWork SettingsChangeWork(const RecordSettings& change,
                            std::function<void(const SettingsOutcome&)> done,
                            std::function<bool(const ControllerSettings&)> madeFor) {
    auto progress = std::make_shared<Progress>();
    return {
        .body =
            [progress, change, madeFor = std::move(madeFor)] {
                progress->before = RequestStatus(Unknown);
                // Ends the body normally, so the outcome alone does not show a short status; the
                // other callback has to test for it again.
                if (!Whole(progress->before)) return;
                // Asked about the settings just read, in the same turn on the line and before the
                // first write.
                if (madeFor && !madeFor(progress->before.Settings)) {
                    progress->overtaken = true;
                    return;
                }
                progress->sent = WithSettings(progress->before.Settings, change);
                for (const ParameterAddress& address : ParameterOrder) {
                    WriteParameter(address.group, address.index, progress->sent.*address.setting);
                    // Counted after the write returns, so during a write it is the zero-based
                    // index of that parameter.
                    ++progress->written;
                }
                progress->readBack = true;
                progress->after = RequestStatus(Unknown);
            },
        .done = [progress, done = std::move(done)](
                    ExchangeOutcome outcome) -> std::optional<ControllerStatus> {
            const Progress& p = *progress;
            SettingsOutcome result;
            // Stays empty when no write was acknowledged. From the first acknowledged one on it
            // holds the settings as planned, even if the exchange stopped at the third.
            if (p.written > 0 || p.readBack) result.sent = RecordSettingsOf(p.sent);
            if (outcome != ExchangeOutcome::Completed) {
                // Judged from the last step back. With two writes acknowledged and no second read
                // begun, index 2 names the third column, "3 of 6"; SettingColumns must therefore
                // follow the order of ParameterOrder.
                result.failure =
                    FailedAt(outcome, p.readBack ? StatusAfter
                                      : Whole(p.before)
                                          ? WriteStep(SettingColumns[p.written].name, p.written)
                                          : StatusBefore);
                done(result);
                return Whole(p.before) ? std::optional(p.before) : std::nullopt;
            }
            if (!Whole(p.before)) {
                result.failure =
                    QStringLiteral("%1 came short: nothing was sent").arg(StatusBefore);
                done(result);
                return std::nullopt;
            }
            if (p.overtaken) {
                result.overtaken = true;
                result.failure = QStringLiteral(
                    "the settings were changed by someone else before it was sent: nothing "
                    "was sent");
                done(result);
                return p.before;
            }
            if (!Whole(p.after)) {
                result.failure = QStringLiteral("%1 came short: the settings are not confirmed")
                                     .arg(StatusAfter);
                done(result);
                return p.before;
            }
            // Set before the comparison, so that a mismatch also reports what the controller holds
            // now.
            result.readBack = RecordSettingsOf(p.after.Settings);
            if (p.after.Settings != p.sent) {
                QStringList differ;
                for (const SettingColumn& column : SettingColumns)
                    if (result.sent.*column.field != (*result.readBack).*column.field)
                        differ << QStringLiteral("%1 %2 sent, %3 read back")
                                      .arg(QLatin1String(column.name))
                                      .arg(*(result.sent.*column.field))
                                      .arg(*((*result.readBack).*column.field));
                result.failure = QStringLiteral("the settings read back differ from those sent: %1")
                                     .arg(differ.join(QStringLiteral(", ")));
                done(result);
                return p.after;
            }
            result.changes = ChangeText(p.before.Settings, p.after.Settings);
            done(result);
            return p.after;
        }};
}
