// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include "curing/readings_log.h"
#include "curing/stored_reading.h"
#include "link/notices.h"

// The curing record as a receiver of stored readings and alarms: each one becomes a line. A record
// that stops being written is said once, with the system's reason; the readings themselves carry
// on, and it is said again only if writing fails after having worked again.
class RecordWriter {
  public:
    RecordWriter(ReadingsLog log, Notices& notices) : log_(std::move(log)), notices_(notices) {}

    void Take(const StoredReading& reading);
    void TakeAlarm(const QDateTime& when, const QString& id, bool raised,
                   const std::optional<CuringRecord>& moment);

    // Called when the record was deleted, replaced or cut short and the lines now go into the
    // file its name names: what pointed into the old one (the broker's journal) starts again.
    void OnReplaced(std::function<void()> replaced) { replaced_ = std::move(replaced); }

    std::optional<qint64> End() const { return log_.End(); }
    const QString& Path() const { return log_.Path(); }

  private:
    void Written(bool written);

    ReadingsLog log_;
    std::reference_wrapper<Notices> notices_;
    bool failureShown_ = false;
    std::function<void()> replaced_;
};
