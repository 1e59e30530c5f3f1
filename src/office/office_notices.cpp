// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_notices.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrl>

#include "curing/alarm_catalogue.h"
#include "link/escaped.h"

namespace {

// A moment as people read it, in this computer's time.
QString Shown(const QString& time) {
    const QDateTime moment = QDateTime::fromString(time, Qt::ISODateWithMs);
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("d. M. yyyy H:mm"))
                            : QStringLiteral("?");
}

QString TitleOf(const QString& alarm) {
    return AlarmTitleOf(alarm).value_or(alarm);
}

bool IsFor(const OnCall& person, const QString& pour, const QString& site) {
    return person.pours.contains(QStringLiteral("*")) || person.pours.contains(pour) ||
           (!site.isEmpty() && person.sites.contains(site));
}

}  // namespace

OfficeNotices::OfficeNotices(NotifySettings settings, Send send, SiteOf siteOf, Clock clock)
    : settings_(std::move(settings)),
      send_(std::move(send)),
      siteOf_(std::move(siteOf)),
      clock_(std::move(clock)) {}

QString OfficeNotices::Link(const QString& pour) const {
    if (settings_.pageUrl.isEmpty()) return {};
    QUrl url(settings_.pageUrl);
    url.setFragment(pour);
    return url.toString(QUrl::FullyEncoded);
}

void OfficeNotices::Take(const PourMessage& message) {
    const QJsonObject& json = message.payload;
    const QString& pour = message.pour;
    switch (message.topic) {
        case PourTopic::Event: {
            const QString alarm = json.value(QStringLiteral("id")).toString();
            const QString time = json.value(QStringLiteral("time")).toString();
            const auto key = std::pair{pour, alarm};
            if (json.value(QStringLiteral("event")).toString() == u"raised") {
                if (raised_.contains(key)) return;  // heard twice
                raised_[key] = {time, false, clock_()};
                Say(pour, QStringLiteral("raised"), TitleOf(alarm), time);
            } else if (raised_.erase(key) > 0) {
                Say(pour, QStringLiteral("cleared"),
                    QStringLiteral("odvoláno: %1").arg(TitleOf(alarm)), time);
            }
            return;
        }
        case PourTopic::Alarm: {
            // The alarms raised now, whichever of this and an alarm's event comes first (a
            // retained topic comes again at each subscription): one the office has not said yet
            // is said, unless someone has it in hand; one no longer raised has cleared.
            for (auto entry = json.begin(); entry != json.end(); ++entry) {
                const QJsonObject alarm = entry.value().toObject();
                const QString since = alarm.value(QStringLiteral("since")).toString();
                const auto [found, added] =
                    raised_.try_emplace({pour, entry.key()}, Raised{since, false, clock_()});
                found->second.acknowledged = alarm.contains(QStringLiteral("acknowledged"));
                if (added && !found->second.acknowledged)
                    Say(pour, QStringLiteral("raised"), TitleOf(entry.key()), since);
            }
            for (auto known = raised_.begin(); known != raised_.end();) {
                if (known->first.first != pour || json.contains(known->first.second)) {
                    ++known;
                    continue;
                }
                Say(pour, QStringLiteral("cleared"),
                    QStringLiteral("odvoláno: %1").arg(TitleOf(known->first.second)),
                    QDateTime::currentDateTime().toString(Qt::ISODate));
                known = raised_.erase(known);
            }
            return;
        }
        case PourTopic::Availability: {
            const QString now = json.value(QStringLiteral("availability")).toString();
            const auto before = availability_.find(pour);
            const bool known = before != availability_.end();
            const QString was = known ? before->second : QString();
            availability_[pour] = now;
            if (!known || was == now) return;
            const QString time = QDateTime::currentDateTime().toString(Qt::ISODate);
            if (now == u"offline")
                Say(pour, QStringLiteral("offline"),
                    QStringLiteral("spojení s monitorem ztraceno (offline)"), time);
            else if (was == u"offline")
                Say(pour, QStringLiteral("online"), QStringLiteral("monitor je opět spojen"), time);
            return;
        }
        default:
            return;
    }
}

void OfficeNotices::CommandEnded(const QString& pour, const QJsonObject& command,
                                 const QJsonObject& answer) {
    const QString status = answer.value(QStringLiteral("status")).toString();
    if (status != u"failed" && status != u"unanswered") return;
    Say(pour, QStringLiteral("command"),
        QStringLiteral("povel %1 od %2 %3: %4")
            .arg(command.value(QStringLiteral("id")).toString(),
                 command.value(QStringLiteral("by")).toString(),
                 status == u"failed" ? QStringLiteral("se nezdařil")
                                     : QStringLiteral("zůstal bez odpovědi"),
                 Escaped(answer.value(QStringLiteral("reason")).toString(), 200)),
        command.value(QStringLiteral("time")).toString());
}

void OfficeNotices::Say(const QString& pour, const QString& kind, const QString& what,
                        const QString& since) {
    const QString site = siteOf_(pour);
    const QString line =
        QStringLiteral("%1%2: %3, od %4")
            .arg(pour, site.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(site), what,
                 Shown(since));
    const QJsonObject notice{
        {QStringLiteral("pour"), pour},   {QStringLiteral("site"), site},
        {QStringLiteral("kind"), kind},   {QStringLiteral("what"), what},
        {QStringLiteral("since"), since}, {QStringLiteral("link"), Link(pour)}};
    for (std::size_t person = 0; person < settings_.onCall.size(); ++person) {
        if (!IsFor(settings_.onCall[person], pour, site)) continue;
        Waiting& waiting = waiting_[person];
        if (waiting.lines.isEmpty()) waiting.firstAt = clock_();
        const QString link = Link(pour);
        waiting.lines << (link.isEmpty() ? line : line + QStringLiteral("\n  ") + link);
        waiting.notices.append(notice);
    }
}

void OfficeNotices::Tick() {
    const qint64 now = clock_();
    const qint64 repeat = static_cast<qint64>(settings_.repeatMinutes * 60'000);
    for (auto& [key, raised] : raised_) {
        if (raised.acknowledged || now - raised.lastSaid < repeat) continue;
        raised.lastSaid = now;
        Say(key.first, QStringLiteral("repeated"),
            QStringLiteral("%1 trvá a nikdo ho nepotvrdil").arg(TitleOf(key.second)), raised.since);
    }
    for (auto entry = waiting_.begin(); entry != waiting_.end();) {
        const auto& [person, waiting] = *entry;
        const auto last = lastSent_.find(person);
        if (now - waiting.firstAt < GatherMsecs ||
            (last != lastSent_.end() && now - last->second < settings_.batchSeconds * 1000LL)) {
            ++entry;
            continue;
        }
        const QJsonObject first = waiting.notices.first().toObject();
        const QString subject =
            waiting.notices.size() == 1
                ? QStringLiteral("Betonáž %1: %2")
                      .arg(first.value(QStringLiteral("pour")).toString(),
                           first.value(QStringLiteral("what")).toString())
                : QStringLiteral("Betonáže: %1 upozornění").arg(waiting.notices.size());
        const QString text = waiting.lines.join(u'\n') + u'\n';
        send_({settings_.onCall[person], subject, text,
               QJsonObject{{QStringLiteral("subject"), subject},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("notices"), waiting.notices}}});
        lastSent_[person] = now;
        entry = waiting_.erase(entry);
    }
}
