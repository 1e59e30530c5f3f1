// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>
#include <variant>

#include "curing/curing_record.h"

class AlarmWatch;
class BrokerPublisher;

// What a program takes from its record as it starts: the alarms the record left raised, the lines
// the broker never acknowledged, and every record for the chart's history. The record is read
// once for all of them, however large it has grown.
struct StartReceivers {
    AlarmWatch* alarms = nullptr;
    // Given the journal beside the record and, in order, the lines it says are unpublished.
    BrokerPublisher* publisher = nullptr;
    CuringRecordReader::Take history;
};

// Reads the record at `path` into the receivers; `recordEnd` is where the record ended when the
// program opened it for writing (nothing written since is unpublished). A record that does not
// exist yet is read as empty. The reading, or the reason the record could not be read.
std::variant<RecordReading, QString> ReadRecordAtStart(const QString& path,
                                                       std::optional<qint64> recordEnd,
                                                       const StartReceivers& receivers);
