// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/plan_follower.h"

#include "plan/pour_plan.h"
#include "remote/settings_change.h"

PlanFollower::PlanFollower(Pour pour, QString record, Hooks hooks)
    : pour_(std::move(pour)), record_(std::move(record)), hooks_(std::move(hooks)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Plan(); });
}

void PlanFollower::Start() {
    timer_.start(hooks_.every);
    Plan();
}

void PlanFollower::TakeStatus(const ControllerSettings& settings) {
    const Setting read{settings.ConcreteSetpoint, settings.HeatingEnabled};
    // The plan's own change is read back before its end is heard: that read is no one else's.
    if (!applying_ && held_ && read != *held_ && pour_.plan->mode == PlanMode::Apply &&
        !suspended_) {
        suspended_ = true;
        hooks_.record(hooks_.now(), QStringLiteral("plan:suspended"),
                      {.setpoint = read.setpoint, .heatingAllowed = read.heating});
        hooks_.say(QStringLiteral("the plan is suspended: the settings were changed on the site "
                                  "or from the office (%1); {\"plan\": \"apply\"} through the "
                                  "broker or a restart carries it out again")
                       .arg(Text(read)));
    }
    if (!applying_) held_ = read;
    Plan();
}

std::optional<QString> PlanFollower::Resume() {
    if (pour_.plan->mode != PlanMode::Apply)
        return QStringLiteral("plan: the pour file's [plan] mode is not \"apply\"");
    if (suspended_) {
        suspended_ = false;
        hooks_.say(QStringLiteral("the plan is carried out again"));
    }
    Plan();
    return std::nullopt;
}

QString PlanFollower::Text(const Setting& setting) const {
    return QStringLiteral("setpoint_c %1, heating_allowed %2")
        .arg(setting.setpoint)
        .arg(setting.heating);
}

void PlanFollower::Plan() {
    const PlanWithForecast planned = PlanPourReadingForecast(pour_, record_, hooks_.now());
    QString trouble = planned.forecastTrouble.value_or(QString());
    if (const QString* error = std::get_if<QString>(&planned.plan)) trouble = *error;
    if (trouble != lastTrouble_ && !trouble.isEmpty()) hooks_.say(trouble);
    lastTrouble_ = trouble;
    if (!std::holds_alternative<QJsonObject>(planned.plan)) return;
    const QJsonObject& plan = std::get<QJsonObject>(planned.plan);
    hooks_.publish(plan);
    if (!plan.value(QStringLiteral("setpoint_c")).isDouble()) return;
    const Setting setting{plan.value(QStringLiteral("setpoint_c")).toInt(),
                          plan.value(QStringLiteral("heating_allowed")).toInt()};
    if (pour_.plan->mode == PlanMode::Propose && setting != proposed_) {
        proposed_ = setting;
        hooks_.record(hooks_.now(), QStringLiteral("plan:proposed"),
                      {.setpoint = setting.setpoint, .heatingAllowed = setting.heating});
        const QJsonValue reason = plan.value(QStringLiteral("reason"));
        hooks_.say(QStringLiteral("the plan proposes %1%2")
                       .arg(Text(setting), reason.isString()
                                               ? QStringLiteral(" (%1)").arg(reason.toString())
                                               : QString()));
    }
    if (pour_.plan->mode == PlanMode::Apply && !suspended_ && !applying_ && held_ &&
        setting != *held_)
        Apply(setting);
}

void PlanFollower::Apply(const Setting& planned) {
    applying_ = true;
    hooks_.runOnLine(SettingsChangeWork(
        {.setpoint = planned.setpoint, .heatingAllowed = planned.heating},
        [this, planned](const SettingsOutcome& outcome) {
            applying_ = false;
            if (outcome.failure) {
                hooks_.record(hooks_.now(), QStringLiteral("plan:failed"), outcome.sent);
                hooks_.say(QStringLiteral("the plan's %1 was not set: %2")
                               .arg(Text(planned), *outcome.failure));
                return;
            }
            held_ = planned;
            hooks_.record(hooks_.now(), QStringLiteral("plan:applied"), outcome.sent);
            hooks_.say(QStringLiteral("the plan set %1").arg(outcome.changes));
        }));
}
