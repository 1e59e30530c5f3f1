// SPDX-License-Identifier: GPL-3.0-or-later
#include "pour/record_at_start.h"

#include <QFileInfo>

#include "broker/broker_journal.h"
#include "broker/broker_publisher.h"
#include "curing/alarm_watch.h"

// Opens the broker journal first, because the backlog is built from what it has acknowledged and
// must exist before the record's lines stream past. Each parsed line then goes to the receivers
// that were given. Every way out ends in the handover to the publisher, which does nothing when no
// journal was opened.
std::variant<RecordReading, QString> ReadRecordAtStart(const QString& path,
                                                       std::optional<qint64> recordEnd,
                                                       const StartReceivers& receivers) {
    std::optional<BrokerJournal> journal;
    std::optional<RecordBacklog> backlog;
    if (receivers.publisher && recordEnd) {
        auto opened = BrokerJournal::Open(path, *recordEnd);
        if (const QString* error = std::get_if<QString>(&opened)) {
            qCWarning(lcBroker).noquote() << "cannot keep the journal" << *error
                                          << "- a restart will not publish what was waiting";
        } else {
            journal.emplace(std::get<BrokerJournal>(std::move(opened)));
            backlog.emplace(journal->Acknowledged(), *recordEnd);
        }
    }
    // Moves the journal out, so it may run only once per call. The waiting messages are replayed
    // before the publisher gets the journal.
    const auto handOver = [&] {
        if (!journal) return;
        receivers.publisher->Replay(backlog->Messages());
        receivers.publisher->UseJournal(std::move(*journal));
    };
    if (!QFileInfo::exists(path)) {
        handOver();
        return RecordReading{};
    }

    CuringRecordReader reader(
        [&](const CuringRecord& record) {
            if (receivers.alarms) receivers.alarms->Restore(record);
            if (backlog) backlog->Take(record, reader.LineEnd());
            if (receivers.history) receivers.history(record);
        },
        [&](const AlarmLine& alarm) {
            if (receivers.alarms) receivers.alarms->Restore(alarm);
            if (backlog) backlog->TakeAlarm(alarm, reader.LineEnd());
        });
    QString error;
    if (!ReadCuringRecord(path, reader, &error)) {
        if (journal) {
            qCWarning(lcBroker).noquote() << "cannot read" << path << ":" << error;
            // A read that fails midway may have left part of the backlog filled; this drops it,
            // yet the journal is still handed over.
            backlog->Messages().clear();
        }
        handOver();
        return error;
    }
    handOver();
    return reader.Reading();
}
