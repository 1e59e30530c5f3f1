// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "curing/curing_record.h"

// The curing record is the journal of what goes to the broker: beside it, in "<record>.published",
// stands how far into the record the broker has acknowledged, so that a program started again
// publishes the rest, in order, before anything new.
class BrokerJournal {
  public:
    // A journal that does not exist yet starts at `recordEnd`: a record kept before the broker
    // was set up is not published. One that points past the record's end (a new record under the
    // old name) starts there too.
    static std::variant<BrokerJournal, QString> Open(const QString& recordPath, qint64 recordEnd);

    BrokerJournal(BrokerJournal&& other) noexcept;
    BrokerJournal& operator=(BrokerJournal&&) = delete;
    ~BrokerJournal();

    qint64 Acknowledged() const { return acknowledged_; }
    // The broker has everything up to `through`; an older point changes nothing.
    void Acknowledge(qint64 through);
    // The record begins again (deleted, replaced, cut short): nothing of the new one is
    // acknowledged yet.
    void Restart();

  private:
    BrokerJournal(int descriptor, qint64 acknowledged)
        : descriptor_(descriptor), acknowledged_(acknowledged) {}

    int descriptor_;
    qint64 acknowledged_;
};

// A line of the record to publish again: a reading or an alarm's event.
struct RecordMessage {
    enum class Kind { Reading, Event } kind;
    QByteArray payload;  // compact JSON, as it goes to the broker
    qint64 through;      // where the line ends in the record
};

// Gathers, as a record is read, the lines that end after `from` and no later than `to`: what
// the broker has not acknowledged.
class RecordBacklog {
  public:
    RecordBacklog(qint64 from, qint64 to) : from_(from), to_(to) {}

    // `lineEnd`: where the line ends in the record, its line end included.
    void Take(const CuringRecord& record, qint64 lineEnd);
    void TakeAlarm(const AlarmLine& alarm, qint64 lineEnd);

    std::vector<RecordMessage>& Messages() { return messages_; }

  private:
    bool Wanted(qint64 lineEnd) const { return lineEnd > from_ && lineEnd - 1 < to_; }
    qint64 Through(qint64 lineEnd) const { return std::min(lineEnd, to_); }

    qint64 from_;
    qint64 to_;
    std::vector<RecordMessage> messages_;
};
