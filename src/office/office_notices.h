// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>

#include "office/office_message.h"
#include "office/office_settings.h"

// Who is told what, and when: an alarm raised, a pour gone offline (its monitor's will), a
// command from the page that failed or got no answer; an alarm not acknowledged is said again
// every `repeat_min` until it is, and its clearing once. What comes for one person within a few
// seconds goes in one message, and a person gets at most one message each `batch_s` (a minute):
// the rest waits and goes together.
class OfficeNotices {
  public:
    // One message for one person: its subject, its text, and the same as JSON for a webhook.
    struct Message {
        OnCall to;
        QString subject;
        QString text;
        QJsonObject json;
    };
    using Send = std::function<void(const Message&)>;
    // The site a pour's description names, or nothing.
    using SiteOf = std::function<QString(const QString& pour)>;
    using Clock = std::function<qint64()>;

    // How long the first notice waits for others that come with it.
    static constexpr qint64 GatherMsecs = 3'000;

    OfficeNotices(NotifySettings settings, Send send, SiteOf siteOf, Clock clock);

    void Take(const PourMessage& message);
    void CommandEnded(const QString& pour, const QJsonObject& command, const QJsonObject& answer);
    // Sends what is due; the service's timer calls it each second.
    void Tick();

  private:
    struct Raised {
        QString since;
        bool acknowledged = false;
        qint64 lastSaid = 0;
    };
    struct Waiting {
        QStringList lines;
        QJsonArray notices;
        qint64 firstAt = 0;
    };
    void Say(const QString& pour, const QString& kind, const QString& what, const QString& since);
    QString Link(const QString& pour) const;

    NotifySettings settings_;
    Send send_;
    SiteOf siteOf_;
    Clock clock_;
    std::map<std::pair<QString, QString>, Raised> raised_;  // by pour and alarm
    std::map<QString, QString> availability_;               // by pour, as last heard
    std::map<std::size_t, Waiting> waiting_;                // by person, as given
    std::map<std::size_t, qint64> lastSent_;                // by person
};
