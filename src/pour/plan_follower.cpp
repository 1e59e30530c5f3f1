// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/plan_follower.h"

#include <QStringList>

#include "remote/settings_change.h"

PlanFollower::PlanFollower(Pour pour, QString record, Hooks hooks)
    : pour_(std::move(pour)), record_(std::move(record)), hooks_(std::move(hooks)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Plan(); });
}

void PlanFollower::Start() {
    timer_.start(hooks_.every);
    Plan();
}

bool PlanFollower::Applies() const {
    return pour_.plan->mode == PlanMode::Apply && hooks_.runOnLine;
}

void PlanFollower::TakeStatus(const ControllerSettings& settings) {
    const HourSetting read = SettingOf(settings);
    // The loop hears the plan's change done (and what it set) before it stores the change's
    // read-back, so a read that differs from what the controller holds is someone else's, also
    // while the plan's change waits for the line: that change then sends nothing over it.
    if (held_ && read != *held_ && Applies() && !suspended_) {
        suspended_ = true;
        suspendedSince_ = hooks_.now();
        hooks_.record(hooks_.now(), QStringLiteral("plan:suspended"), Settings(read));
        hooks_.say(QStringLiteral("the plan is suspended: the settings were changed on the site "
                                  "or from the office (%1); {\"plan\": \"apply\"} through the "
                                  "broker or a restart carries it out again")
                       .arg(Text(read)));
    }
    held_ = read;
    Plan();
}

std::optional<QString> PlanFollower::Resume() {
    if (!Applies()) return QStringLiteral("plan: the pour file's [plan] mode is not \"apply\"");
    if (suspended_) {
        suspended_ = false;
        suspendedSince_.reset();
        hooks_.say(QStringLiteral("the plan is carried out again"));
    }
    // Asked for by a person: carried out now, not an hour after the plan's last change.
    lastApplied_.reset();
    Plan();
    return std::nullopt;
}

QString PlanFollower::Text(const HourSetting& setting) {
    return QStringLiteral("setpoint_c %1, heating_allowed %2, power_pct %3")
        .arg(setting.setpoint)
        .arg(setting.heating ? 1 : 0)
        .arg(setting.power);
}

RecordSettings PlanFollower::Settings(const HourSetting& setting) {
    return {.powerPercent = setting.power,
            .setpoint = setting.setpoint,
            .heatingAllowed = setting.heating ? 1 : 0};
}

void PlanFollower::Plan() {
    const PlanWithForecast planned =
        PlanPourReadingForecast(pour_, record_, hooks_.now(), hooks_.forecast());
    // A forecast or prices that cannot be read are said together with what became of the plan.
    QStringList troubles;
    if (planned.forecastTrouble) troubles << *planned.forecastTrouble;
    if (planned.tariffTrouble) troubles << *planned.tariffTrouble;
    const PourPlan* plan = std::get_if<PourPlan>(&planned.plan);
    if (const QString* error = std::get_if<QString>(&planned.plan))
        troubles << *error;
    else if (plan->reason)
        troubles << QStringLiteral("plan: ") + *plan->reason;
    const QString trouble = troubles.join(QStringLiteral("; "));
    if (trouble != lastTrouble_ && !trouble.isEmpty()) hooks_.say(trouble);
    lastTrouble_ = trouble;
    if (!plan) return;
    // A forecast the site's air belies is said when it is first refused, not at every plan.
    if (plan->forecastRefused && !forecastRefused_) hooks_.say(*plan->forecastRefused);
    forecastRefused_ = plan->forecastRefused.has_value();
    hooks_.plan(*plan);
    if (!plan->setting) return;
    const HourSetting& setting = *plan->setting;
    if (pour_.plan->mode == PlanMode::Propose &&
        (!proposed_ || !SameSetting(setting, *proposed_))) {
        proposed_ = setting;
        hooks_.record(hooks_.now(), QStringLiteral("plan:proposed"), Settings(setting));
        hooks_.say(QStringLiteral("the plan proposes %1").arg(Text(setting)));
    }
    const std::optional<std::chrono::minutes> sinceLastChange =
        lastApplied_ ? std::optional(std::chrono::duration_cast<std::chrono::minutes>(
                           std::chrono::milliseconds(lastApplied_->msecsTo(hooks_.now()))))
                     : std::nullopt;
    if (Applies() && !suspended_ && !applying_ && held_ &&
        CarryOutNow(*held_, setting, sinceLastChange))
        Apply(setting);
}

void PlanFollower::Apply(const HourSetting& planned) {
    applying_ = true;
    const HourSetting madeFor = *held_;
    hooks_.runOnLine(SettingsChangeWork(
        Settings(planned),
        [this, planned](const SettingsOutcome& outcome) {
            applying_ = false;
            // Its status read, stored next, suspends the plan if that has not happened yet.
            if (outcome.overtaken) {
                hooks_.say(QStringLiteral("the plan's %1 was not sent: %2")
                               .arg(Text(planned), *outcome.failure));
                return;
            }
            if (outcome.failure) {
                hooks_.record(hooks_.now(), QStringLiteral("plan:failed"), outcome.sent);
                hooks_.say(QStringLiteral("the plan's %1 was not set: %2")
                               .arg(Text(planned), *outcome.failure));
                return;
            }
            held_ = planned;
            lastApplied_ = hooks_.now();
            hooks_.record(hooks_.now(), QStringLiteral("plan:applied"), outcome.sent);
            hooks_.say(QStringLiteral("the plan set %1").arg(outcome.changes));
        },
        [madeFor](const ControllerSettings& read) { return SettingOf(read) == madeFor; }));
}
