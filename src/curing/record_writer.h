// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "curing/readings_log.h"
#include "curing/stored_reading.h"
#include "link/notices.h"

// Who hears of the record's troubles: an operator in the window's words, a service's log in its
// own.
class RecordTrouble {
  public:
    virtual ~RecordTrouble() = default;
    // The file was deleted, replaced or cut short; the lines now go into a new one of its name.
    virtual void Replaced(const QString& path) = 0;
    // The record takes no lines; `reason` is the system's.
    virtual void CannotWrite(const QString& path, const QString& reason) = 0;
};

// The record's troubles told to the operator through the notices.
class NoticedRecordTrouble final : public RecordTrouble {
  public:
    explicit NoticedRecordTrouble(Notices& notices) : notices_(notices) {}
    void Replaced(const QString& path) override;
    void CannotWrite(const QString& path, const QString& reason) override;

  private:
    std::reference_wrapper<Notices> notices_;
};

// The curing record as a receiver of stored readings and alarms: each one becomes a line. A record
// that stops being written is said once, with the system's reason; the readings themselves carry
// on, and it is said again only if writing fails after having worked again.
//
// While the record takes no lines (a full disk) readings are dropped, but alarms and events are
// few and the report counts them: they are held, in order, and written with their own times as soon
// as the record takes lines again, followed by a "gap:disk:<n>" line that says how many readings
// were dropped.
class RecordWriter {
  public:
    RecordWriter(ReadingsLog log, RecordTrouble& trouble)
        : log_(std::move(log)), trouble_(trouble) {}

    void Take(const StoredReading& reading);
    void TakeAlarm(const QDateTime& when, const QString& id, bool raised,
                   const std::optional<CuringRecord>& moment);
    // An event of the programs' own ("remote:applied"), held like an alarm while the record
    // takes no lines.
    void TakeEvent(const QDateTime& when, const QString& action, const RecordSettings& settings);

    // Called when the record was deleted, replaced or cut short and the lines now go into the
    // file its name names: what pointed into the old one (the broker's journal) starts again.
    void OnReplaced(std::function<void()> replaced) { replaced_ = std::move(replaced); }

    std::optional<qint64> End() const { return log_.End(); }
    const QString& Path() const { return log_.Path(); }

  private:
    // A line that waits for the record, and writes itself.
    using HeldLine = std::function<bool(ReadingsLog&)>;

    void TakeLine(const QDateTime& when, HeldLine line);
    void Written(bool written);
    // Writes what waits for the record to take lines again; false when it still takes none.
    bool CatchUp(const QDateTime& now);

    ReadingsLog log_;
    std::reference_wrapper<RecordTrouble> trouble_;
    bool failureShown_ = false;
    std::vector<HeldLine> held_;
    qint64 dropped_ = 0;
    std::function<void()> replaced_;
};
