// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/record_writer.h"

#include <QCoreApplication>

// Feeds readings, alarms and events to the log and carries on when it refuses a line. Each of them
// first goes through CatchUp, so that held lines and the gap count go in ahead of the new one, and
// ends in Written, which reports trouble. A reading that fails is only counted, while an alarm or
// event is kept as a closure and tried again at the next call.
void RecordWriter::Take(const StoredReading& reading) {
    const bool written =
        CatchUp(reading.time) &&
        (reading.settings ? log_.LogStatus(reading.time, reading.readings, *reading.settings)
                          : log_.LogPoll(reading.time, reading.readings));
    if (!written) ++dropped_;
    Written(written);
}

void RecordWriter::TakeAlarm(const QDateTime& when, const QString& id, bool raised,
                             const std::optional<CuringRecord>& moment) {
    // The closure captures copies, since it may run long after the caller's arguments are gone.
    TakeLine(when, [=](ReadingsLog& log) { return log.LogAlarm(when, id, raised, moment); });
}

void RecordWriter::TakeEvent(const QDateTime& when, const QString& action,
                             const RecordSettings& settings) {
    TakeLine(when, [=](ReadingsLog& log) { return log.LogEvent(when, action, settings); });
}

void RecordWriter::TakeLine(const QDateTime& when, HeldLine line) {
    const bool written = CatchUp(when) && line(log_);
    // If CatchUp failed, older lines are still waiting; joining at the back keeps their order.
    if (!written) held_.push_back(std::move(line));
    Written(written);
}

bool RecordWriter::CatchUp(const QDateTime& now) {
    while (!held_.empty()) {
        if (!held_.front()(log_)) return false;
        // Removed only once written, so a failure part-way neither loses nor repeats a line.
        held_.erase(held_.begin());
    }
    if (dropped_ == 0) return true;
    if (!log_.LogEvent(now, QString::fromLatin1(DiskGapPrefix.data(),
                                                static_cast<qsizetype>(DiskGapPrefix.size())) +
                                QString::number(dropped_)))
        return false;
    dropped_ = 0;
    return true;
}

void RecordWriter::Written(bool written) {
    // Stands ahead of the early returns, so a replacement is told whether or not the line went in.
    if (log_.TakeReplaced()) {
        trouble_.get().Replaced(log_.Path());
        if (replaced_) replaced_();
    }
    if (written) {
        failureShown_ = false;
        return;
    }
    if (failureShown_) return;
    failureShown_ = true;
    trouble_.get().CannotWrite(log_.Path(), log_.LastError());
}

void NoticedRecordTrouble::Replaced(const QString& path) {
    notices_.get().ShowWarning(
        WarningTitle,
        QCoreApplication::translate("RecordTrouble",
                                    "Záznam %1 byl smazán, nahrazen nebo zkrácen; další řádky jdou "
                                    "do nového souboru téhož jména.")
            .arg(path));
}

void NoticedRecordTrouble::CannotWrite(const QString& path, const QString& reason) {
    notices_.get().ShowError(
        ErrorTitle, QCoreApplication::translate("RecordTrouble", "Záznam nelze zapsat: %1 (%2)")
                        .arg(path, reason));
}
