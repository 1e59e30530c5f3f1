// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/readings_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "curing/curing_record.h"

namespace {

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes` or fails; a signal that interrupts the write does not end it.
bool WriteAll(int descriptor, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(descriptor, bytes.constData() + done,
                                        static_cast<std::size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += written;
    }
    return true;
}

// A reading's line up to its settings: the time, the action, and each reading as it came.
QStringList ReadingFields(const QDateTime& when, const ControllerReadings& readings,
                          StoredReading::Kind kind) {
    QStringList fields{RecordTime(when), kind == StoredReading::Kind::Status
                                             ? QStringLiteral("status")
                                             : QStringLiteral("poll")};
    for (const ReadingColumn& column : ReadingColumns) fields << column.text(readings, kind);
    return fields;
}

}  // namespace

ReadingsLog::File::~File() {
    // The lock goes with the descriptor; the note of who held it goes with the lock.
    if (locked) QFile::remove(path + QStringLiteral(".lock"));
    ::close(descriptor);
}

int ReadingsLog::DiskSync(int descriptor) {
    return ::fsync(descriptor);
}

std::optional<ReadingsLog> ReadingsLog::Open(const QString& path, QString* error, Sync sync,
                                             bool* mistake) {
    const QByteArray name = QFile::encodeName(path);
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (mistake) *mistake = false;
    if (descriptor < 0) {
        const int cause = errno;
        *error = Reason(cause);
        if (mistake)
            *mistake = cause == ENOENT || cause == ENOTDIR || cause == EACCES || cause == EISDIR;
        return std::nullopt;
    }
    ReadingsLog log(std::make_shared<File>(path, descriptor, sync));
    File& file = *log.file_;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        *error = Reason(errno);
        return std::nullopt;
    }
    // A device or a pipe (/dev/stdout, a FIFO to another program) gets lines only: it has no
    // beginning that a header could stand at, and nothing to cut back.
    file.regular = S_ISREG(status.st_mode);
    if (!file.regular) return log;
    // Two writers would double every line and share one point of the broker's journal.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        QFile holder(path + QStringLiteral(".lock"));
        const QByteArray pid =
            holder.open(QIODevice::ReadOnly) ? holder.readLine(32).trimmed() : QByteArray();
        *error = pid.isEmpty() ? QStringLiteral("another program writes it")
                               : QStringLiteral("process %1 writes it already (%2.lock)")
                                     .arg(QString::fromLatin1(pid), path);
        if (mistake) *mistake = true;
        return std::nullopt;
    }
    file.locked = true;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    {
        QFile holder(path + QStringLiteral(".lock"));
        if (holder.open(QIODevice::WriteOnly | QIODevice::Truncate))
            holder.write(QByteArray::number(static_cast<qint64>(::getpid())) + '\n');
    }
    file.end = status.st_size;
    if (status.st_size == 0) {
        if (!log.Append(QString::fromLatin1(RecordHeader()))) {
            *error = file.lastError;
            return std::nullopt;
        }
        return log;
    }
    // The appending descriptor cannot read: the last byte is looked at through another one. A
    // record this user may only write to is taken as ended.
    QFile existing(path);
    char last = '\n';
    if (existing.open(QIODevice::ReadOnly) && existing.seek(status.st_size - 1))
        existing.getChar(&last);
    file.lineEndMissing = last != '\n';
    return log;
}

bool ReadingsLog::LogStatus(const QDateTime& when, const ControllerReadings& readings,
                            const ControllerSettings& settings) {
    QStringList fields = ReadingFields(when, readings, StoredReading::Kind::Status);
    for (const SettingColumn& column : SettingColumns)
        fields << QString::number(RecordValue(column, settings.*column.controller));
    return Append(fields.join(u','));
}

bool ReadingsLog::LogPoll(const QDateTime& when, const ControllerReadings& readings) {
    QStringList fields = ReadingFields(when, readings, StoredReading::Kind::Poll);
    for (std::size_t setting = 0; setting < SettingColumns.size(); ++setting) fields << QString();
    return Append(fields.join(u','));
}

bool ReadingsLog::LogAlarm(const QDateTime& when, const QString& id, bool raised,
                           const std::optional<CuringRecord>& moment) {
    const std::string_view prefix = raised ? AlarmRaisedPrefix : AlarmClearedPrefix;
    QStringList fields{
        RecordTime(when),
        QString::fromLatin1(prefix.data(), static_cast<qsizetype>(prefix.size())) + id};
    for (const ReadingColumn& column : ReadingColumns)
        fields << (moment ? QString::number((*moment).*column.field) : QString());
    for (std::size_t setting = 0; setting < SettingColumns.size(); ++setting) fields << QString();
    return Append(fields.join(u','));
}

bool ReadingsLog::LogEvent(const QDateTime& when, const QString& action,
                           const RecordSettings& settings) {
    QStringList fields{RecordTime(when), action};
    for (std::size_t reading = 0; reading < ReadingColumns.size(); ++reading) fields << QString();
    for (const SettingColumn& column : SettingColumns) {
        const std::optional<int>& setting = settings.*column.field;
        fields << (setting ? QString::number(*setting) : QString());
    }
    return Append(fields.join(u','));
}

bool ReadingsLog::Fail(int error) {
    file_->lastError = Reason(error);
    return false;
}

bool ReadingsLog::Follow() {
    File& file = *file_;
    const QByteArray name = QFile::encodeName(file.path);
    struct stat named {};
    if (::stat(name.constData(), &named) == 0 && named.st_dev == file.device &&
        named.st_ino == file.inode) {
        // The same file, cut short behind the log's back (logrotate's copytruncate).
        if (named.st_size < file.end) {
            file.end = named.st_size;
            file.lineEndMissing = false;
            file.replaced = true;
        }
        return true;
    }
    // Deleted or replaced: the lines would go into a file nobody can find.
    const int descriptor =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) return Fail(errno);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        return Fail(error);
    }
    ::close(file.descriptor);
    file.descriptor = descriptor;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.end = status.st_size;
    file.lineEndMissing = false;
    file.replaced = true;
    return true;
}

bool ReadingsLog::Append(const QString& line) {
    File& file = *file_;
    if (file.regular && file.locked && !Follow()) return false;
    QByteArray bytes = (line + u'\n').toUtf8();
    if (file.lineEndMissing) bytes.prepend('\n');
    // A record begun afresh under this log (deleted, replaced, emptied) gets its header first.
    if (file.regular && file.end == 0 && line != QLatin1String(RecordHeader()))
        bytes.prepend(RecordHeader() + '\n');
    off_t start = 0;
    if (file.regular) {
        start = ::lseek(file.descriptor, 0, SEEK_END);
        if (start < 0) return Fail(errno);
    }
    if (!WriteAll(file.descriptor, bytes)) {
        const int error = errno;
        // What went in of this line must not stay: the next line would be glued to it.
        if (file.regular) {
            int cut = 0;
            do {
                cut = ::ftruncate(file.descriptor, start);
            } while (cut != 0 && errno == EINTR);
            // Left in, the torn piece needs its end before the next line.
            if (cut != 0) file.lineEndMissing = true;
        }
        return Fail(error);
    }
    file.lineEndMissing = false;
    file.end = start + bytes.size();
    // A device or a pipe cannot be synced, and has nothing to sync.
    if (file.sync(file.descriptor) != 0 && errno != EINVAL) return Fail(errno);
    return true;
}
