// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_commands.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>
#include <algorithm>
#include <vector>

#include "curing/record_columns.h"

// Publishes commands and brings each together with one answer. Send files a command under its id
// and marks its pour as busy, Take matches a reply to it, and Expire makes up an answer once the
// deadline has passed. Both finish in End, which clears pending_ and byPour_ together before it
// calls back, so a command is answered at most once. The expiry timer runs while something is
// pending, at a quarter of the wait held between 20 ms and 1 s: every 500 ms for a wait of 2 s.
OfficeCommands::OfficeCommands(QString topicPrefix, Publish publish, std::chrono::milliseconds wait)
    : topicPrefix_(std::move(topicPrefix)), publish_(std::move(publish)), wait_(wait) {
    expiry_.setInterval(
        std::clamp(wait_ / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000)));
    QObject::connect(&expiry_, &QTimer::timeout, [this] { Expire(); });
}

OfficeCommands::~OfficeCommands() = default;

std::optional<QString> OfficeCommands::Refusal(const QJsonObject& action) {
    if (action.isEmpty()) return QStringLiteral("nothing to do");
    for (auto entry = action.begin(); entry != action.end(); ++entry) {
        const QString key = entry.key();
        const bool setting = std::ranges::any_of(SettingColumns, [&key](const SettingColumn& c) {
            return key == QLatin1String(c.name);
        });
        // The first unknown key decides, and is quoted to 40 characters so that a long one cannot
        // swell the answer.
        if (!setting && key != u"clock" && key != u"plan" && key != u"force" && key != u"ack")
            return QStringLiteral("%1: no such setting or action").arg(key.left(40));
    }
    return std::nullopt;
}

QString OfficeCommands::ResponseTopic(const QString& pour) const {
    return topicPrefix_ + u'/' + pour + QStringLiteral("/set/result/office");
}

std::optional<QJsonObject> OfficeCommands::Send(const QString& pour, const QJsonObject& action,
                                                const QString& by, Answered answered) {
    if (byPour_.contains(pour)) return std::nullopt;
    QJsonObject command = action;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = QDateTime::currentDateTime();
    command.insert(QStringLiteral("id"), id);
    // With a fixed offset the text ends in one, such as +02:00; Qt writes a plain local time
    // without it.
    command.insert(QStringLiteral("time"),
                   now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
    command.insert(QStringLiteral("by"), by);
    // Filed before publish_ is called, so an answer that comes during the call already finds its
    // command.
    pending_[id] = {pour, command, std::move(answered), QDeadlineTimer(wait_)};
    if (!expiry_.isActive()) expiry_.start();
    byPour_[pour] = id;
    publish_({.topic = topicPrefix_ + u'/' + pour + QStringLiteral("/set"),
              .payload = QJsonDocument(command).toJson(QJsonDocument::Compact),
              .correlation = id.toUtf8(),
              .responseTopic = ResponseTopic(pour)});
    return command;
}

void OfficeCommands::Take(const BrokerMessage& message) {
    const QString id = QString::fromUtf8(message.correlation);
    const auto found = pending_.find(id);
    // The id alone is not enough: the answer must come on the topic of the pour the command went
    // to.
    if (found == pending_.end() || message.topic != ResponseTopic(found->second.pour)) return;
    const QJsonObject answer = QJsonDocument::fromJson(message.payload).object();
    // A payload that is not a JSON object has no id and stops here; the command goes on waiting
    // for its deadline.
    if (answer.value(QStringLiteral("id")).toString() != id) return;
    End(id, answer);
}

void OfficeCommands::End(const QString& id, const QJsonObject& answer) {
    // Out of both maps before the callback, which may then send the next command for the same
    // pour.
    auto found = pending_.extract(id);
    if (found.empty()) return;
    byPour_.erase(found.mapped().pour);
    if (pending_.empty()) expiry_.stop();
    found.mapped().answered(found.mapped().command, answer);
}

void OfficeCommands::Expire() {
    // Collected first, because End takes entries out of the map being walked.
    std::vector<QString> expired;
    for (const auto& [id, pending] : pending_)
        if (pending.deadline.hasExpired()) expired.push_back(id);
    for (const QString& id : expired)
        End(id, {{QStringLiteral("id"), id},
                 {QStringLiteral("status"), QStringLiteral("unanswered")},
                 {QStringLiteral("reason"),
                  QStringLiteral("the monitor did not answer within %1 s: it may be stopped or "
                                 "away from the broker; a command it receives later is refused "
                                 "as too old")
                      .arg(std::chrono::duration_cast<std::chrono::seconds>(wait_).count())},
                 {QStringLiteral("settings"), QJsonValue::Null}});
}
