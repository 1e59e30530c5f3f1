// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <utility>

#include "controller/controller_state.h"
#include "curing/curing_record.h"
#include "curing/record_columns.h"

// A CSV record of what the controller reported: one line for every status read and every poll
// that stored values and for every alarm raised or cleared, each flushed to the disk at once so
// that a crash or a pulled plug loses nothing already written. Winter concreting needs a record of
// the curing temperatures.
//
// A line is either whole in the file or absent: a write that fails part-way (a full disk, a
// file-size limit) is cut back to where the line began, and a record whose last line was left
// without its end (a pulled plug) gets that end before the first new line.
class ReadingsLog {
  public:
    // How a written line is put on the disk: fsync, or what a test counts in its place.
    using Sync = int (*)(int descriptor);

    // Opens the file for appending and writes the header when the file is new. Empty on
    // failure, with the reason in `error`; `mistake` then says whether the failure is a mistake
    // of the configuration, which trying again cannot mend, unlike a full or read-only disk: a
    // folder that is not there or is none, a path that is a folder, a folder this user may not
    // write in, or a record another program writes.
    //
    // One program writes a record at a time: the log holds an advisory lock on the file for as
    // long as it is open, and writes its process id into "<record>.lock" for whoever finds it
    // taken. Readers read the record as it is.
    static std::optional<ReadingsLog> Open(const QString& path, QString* error,
                                           Sync sync = DiskSync, bool* mistake = nullptr);

    // An event noted beside the readings: its time, its action and the settings it names, the
    // readings' fields empty.
    bool LogEvent(const QDateTime& when, const QString& action,
                  const RecordSettings& settings = {});

    // False when the line could not be written; LastError() then says why.
    bool LogStatus(const QDateTime& when, const ControllerReadings& readings,
                   const ControllerSettings& settings);
    bool LogPoll(const QDateTime& when, const ControllerReadings& readings);
    // An alarm raised or cleared, with the readings it was judged on when there were any.
    bool LogAlarm(const QDateTime& when, const QString& id, bool raised,
                  const std::optional<CuringRecord>& moment);

    const QString& Path() const { return file_->path; }
    // Where the file ends after the last line written: what a reader of the record has seen once
    // it has read this far. Empty for a device or a pipe.
    std::optional<qint64> End() const {
        return file_->regular ? std::optional(file_->end) : std::nullopt;
    }
    // Whether the record was deleted, replaced or cut short under this log since the last call,
    // the lines since then going into a file of the same name with its header.
    bool TakeReplaced() { return std::exchange(file_->replaced, false); }
    // The system's reason the last line failed ("No space left on device").
    const QString& LastError() const { return file_->lastError; }

    // fsync: what a record's line is put on the disk with.
    static int DiskSync(int descriptor);

  private:
    // Shared by copies of the log: they write one file.

    struct File {
        File(const QString& path, int descriptor, Sync sync)
            : path(path), descriptor(descriptor), sync(sync) {}
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        ~File();

        QString path;
        int descriptor;
        Sync sync;
        bool regular = false;
        dev_t device = 0;  // the file the descriptor writes, to notice another under its name
        ino_t inode = 0;
        bool replaced = false;        // since the last TakeReplaced
        bool locked = false;          // its lock and "<path>.lock" are this program's
        bool lineEndMissing = false;  // the file's last line was never ended
        qint64 end = 0;
        QString lastError;
    };

    explicit ReadingsLog(std::shared_ptr<File> file) : file_(std::move(file)) {}
    bool Append(const QString& line);
    // Notices a record deleted, replaced or cut short and goes on in the one its name now names;
    // false with the reason when there is none to go on in.
    bool Follow();
    bool Fail(int error);

    std::shared_ptr<File> file_;
};
