// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "office/office_message.h"

// Every reading, event, strength and plan the office receives, in an SQLite database (WAL, each
// commit synced), and the latest of each pour's retained topics in memory for the page. What
// arrives is written in one transaction per batch of at most a second; a repeated reading (QoS 1
// delivers twice at times) is stored once by pour, time and kind, an event by pour, time, id and
// what happened.
class OfficeStore {
  public:
    // The store at `path`, made when it does not exist; one line saying why when it cannot be
    // opened.
    static std::variant<std::unique_ptr<OfficeStore>, QString> Open(const QString& path,
                                                                    int keepDays);
    ~OfficeStore();
    OfficeStore(const OfficeStore&) = delete;
    OfficeStore& operator=(const OfficeStore&) = delete;

    void Take(const PourMessage& message, qint64 receivedMsecs);
    // An empty retained message ends that topic. A pour whose every retained topic has ended is
    // finished: off the page, its readings and events kept, listed by Finished(); a retained
    // message of it later opens it again.
    // True when it finished the pour.
    bool Clear(const ClearedTopic& cleared, qint64 nowMsecs);
    // Writes what waits now; false, with the reason in the log, when the database refused it.
    bool Flush();
    // The audit of the page's commands: each as sent, by whom, and its answer when it came.
    void KeepCommand(const QString& pour, const QJsonObject& command);
    void KeepAnswer(const QString& id, const QJsonObject& answer);
    // A pour's latest `limit` commands, the latest first: time, by, command, answer (or null).
    QJsonArray Commands(const QString& pour, int limit) const;
    // The messages to people not yet delivered, kept so that a restart loses none.
    struct Outgoing {
        qint64 id = 0;
        QString channel;  // "email" or "webhook"
        QString address;  // the e-mail address or the webhook's URL
        QString subject;
        QByteArray body;  // the mail's text, or the webhook's JSON
        int attempts = 0;
    };
    qint64 KeepOutgoing(const Outgoing& message, qint64 dueMsecs);
    std::vector<Outgoing> DueOutgoing(qint64 nowMsecs, int limit) const;
    void Delivered(qint64 id);
    void Postpone(qint64 id, int attempts, qint64 dueMsecs);
    // Forgets what is older than keep_days.
    void Prune(qint64 nowMsecs);

    // Each pour not finished: name, description, state, alarm, availability, last_seen,
    // strength, plan, and `spark`: the concrete's lowest and highest each half hour of the last
    // 24 h.
    QJsonArray Pours(qint64 nowMsecs) const;
    // The finished pours, the latest first: name, description, finished, and the first and last
    // reading kept with their count.
    QJsonArray Finished() const;
    // The readings and alarms the office kept of a pour, as a curing record; none when the pour
    // is unknown.
    std::optional<QByteArray> Record(const QString& pour) const;
    // One pour's readings between two moments, at most `points` per series (each bucket's lowest
    // and highest), and its latest events up to the end (`events_more` when there are older
    // ones); none when the pour is unknown.
    std::optional<QJsonObject> Readings(const QString& pour, qint64 fromMsecs, qint64 toMsecs,
                                        int points) const;
    // One pour's events before a moment, at most `limit`, the latest of them, oldest first, and
    // `more` when there are older ones; none when the pour is unknown.
    std::optional<QJsonObject> Events(const QString& pour, qint64 beforeMsecs, int limit) const;
    static constexpr int MostEventsWithReadings = 500;
    std::size_t Waiting() const { return pending_.size(); }
    bool Known(const QString& pour) const { return pours_.contains(pour); }
    // The site its description names, or nothing.
    QString Site(const QString& pour) const;

    // Only Open() makes one.
    struct Made {
        explicit Made() = default;
    };
    OfficeStore(QString connection, int keepDays, Made);

  private:
    struct Latest {
        std::map<PourTopic, QJsonObject> retained;  // the latest of each retained topic
        QJsonObject description;                    // the last, kept when its topic ends
        std::optional<qint64> finished;
        qint64 lastSeen = 0;
        std::map<qint64, std::pair<double, double>> spark;  // half hour -> concrete's range
    };

    struct EventPage {
        QJsonArray events;
        bool more = false;
    };
    EventPage EventsBefore(const QString& pour, qint64 beforeMsecs, int limit) const;
    bool Exec(const QString& statement) const;
    bool Run(const QString& statement, const QVariantList& values) const;
    bool AddReadingColumns() const;
    void Load();
    void Remember(const PourMessage& message, qint64 receivedMsecs);

    QString connection_;
    int keepDays_;
    std::vector<std::pair<PourMessage, qint64>> pending_;
    std::map<QString, Latest> pours_;
    QTimer flush_;
};
