// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "broker/broker_link.h"

// The commands the office's page sends for its people: each made here (a fresh id, this
// computer's time, who sent it), published to the pour's `set` topic with an MQTT 5 response
// topic of the office's own and the id as correlation data, and answered once: with the
// monitor's answer, or with one of the office's when none came in time. One command waits at a
// time for each pour.
class OfficeCommands {
  public:
    using Publish = std::function<void(const OutgoingMessage&)>;
    // The command as it was sent, and its answer.
    using Answered = std::function<void(const QJsonObject& command, const QJsonObject& answer)>;

    OfficeCommands(QString topicPrefix, Publish publish, std::chrono::milliseconds wait);
    ~OfficeCommands();
    OfficeCommands(const OfficeCommands&) = delete;
    OfficeCommands& operator=(const OfficeCommands&) = delete;

    // The keys a page may give: the settings by the record's names, "clock", "plan", "ack" and
    // "force".
    // The monitor judges their values; anything else the office refuses here.
    static std::optional<QString> Refusal(const QJsonObject& action);

    // The command made of `action` for `by`, as sent (its id and time included); none when one
    // waits for `pour` already.
    std::optional<QJsonObject> Send(const QString& pour, const QJsonObject& action,
                                    const QString& by, Answered answered);
    // A message on the office's response topic: the answer it carries, if it is one awaited.
    void Take(const BrokerMessage& message);
    // Where a pour's monitor answers the office.
    QString ResponseTopic(const QString& pour) const;
    bool Waiting(const QString& pour) const { return byPour_.contains(pour); }

  private:
    struct Pending {
        QString pour;
        QJsonObject command;
        Answered answered;
        QDeadlineTimer deadline;
    };
    void End(const QString& id, const QJsonObject& answer);
    // Ends with the office's own answer each command whose time has passed.
    void Expire();

    QString topicPrefix_;
    Publish publish_;
    std::chrono::milliseconds wait_;
    std::map<QString, Pending> pending_;  // by id
    std::map<QString, QString> byPour_;   // pour -> id
    QTimer expiry_;
};
