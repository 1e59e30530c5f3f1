// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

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

  private:
    BrokerJournal(int descriptor, qint64 acknowledged)
        : descriptor_(descriptor), acknowledged_(acknowledged) {}

    int descriptor_;
    qint64 acknowledged_;
};

// A line of the record to publish again: a reading or an alarm's event.
struct RecordMessage {
    enum class Kind { Reading, Event } kind;
    QJsonObject payload;
    qint64 through;  // where the line ends in the record
};

// The record's readings and alarm lines between `from` and `to`, as their payloads; malformed
// lines are passed over. Empty with the reason in `error` when the record cannot be read.
std::optional<std::vector<RecordMessage>> RecordMessages(const QString& recordPath, qint64 from,
                                                         qint64 to, QString* error);
