// SPDX-License-Identifier: GPL-3.0-or-later
#include "remote/answered_commands.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

namespace {

// Remembers answered commands in a queue ordered by time and mirrors it in a file of JSON lines.
// Open fills the queue from the file, the lookups search the queue alone, and Remember adds to
// both, appending one line or, once the file has grown too long, rewriting it whole. What is too
// old is dropped in Open and Remember, so a lookup checks the age itself.
QByteArray Line(const QDateTime& time, const QString& id, const QByteArray& answer,
                const QByteArray& digest) {
    QJsonObject line{
        {QStringLiteral("time"), time.toString(Qt::ISODateWithMs)},
        {QStringLiteral("id"), id},
        {QStringLiteral("answer"), QJsonDocument::fromJson(answer).object()},
    };
    // Left out when empty; Open reads a missing key back as an empty digest.
    if (!digest.isEmpty()) line.insert(QStringLiteral("sha256"), QString::fromLatin1(digest));
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace

std::optional<AnsweredCommands> AnsweredCommands::Open(const QString& path, const QDateTime& now,
                                                       QString* error) {
    AnsweredCommands commands(path);
    QFile file(path);
    if (!file.exists()) {
        // A missing file is a doubt but no error: the caller gets a usable, empty memory.
        commands.doubt_ = QStringLiteral("it does not exist");
        // Made now, empty: a restart before any command is answered then finds the memory whole.
        if (file.open(QIODevice::WriteOnly)) file.close();
        return commands;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    int unreadable = 0;
    while (!file.atEnd()) {
        const QByteArray text = file.readLine();
        // Overwritten for each line, so after the loop it tells about the last one.
        commands.lineEndMissing_ = !text.endsWith('\n');
        // Text that is no JSON object gives an empty object here, so its fields come out empty and
        // the check below counts the line as unreadable.
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        const QDateTime time =
            QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        const QString id = line.value(QStringLiteral("id")).toString();
        const QJsonObject answer = line.value(QStringLiteral("answer")).toObject();
        // Unreadable lines count too, since this measures the file's length and not the memory's.
        ++commands.linesInFile_;
        if (!time.isValid() || id.isEmpty() || answer.isEmpty()) {
            ++unreadable;
            continue;
        }
        commands.answered_.push_back({time, id,
                                      QJsonDocument(answer).toJson(QJsonDocument::Compact),
                                      line.value(QStringLiteral("sha256")).toString().toLatin1()});
    }
    if (unreadable > 0)
        commands.doubt_ = QStringLiteral("%1 of its %2 lines cannot be read")
                              .arg(unreadable)
                              .arg(commands.linesInFile_);
    // A clock set back may have put lines out of order.
    std::stable_sort(commands.answered_.begin(), commands.answered_.end(),
                     [](const Answered& a, const Answered& b) { return a.time < b.time; });
    // Expire looks only at the front, so it has to come after the sort.
    commands.Expire(now);
    return commands;
}

const AnsweredCommands::Answered* AnsweredCommands::Find(const QString& id,
                                                         const QDateTime& now) const {
    // At 12:00 an answer from 11:00 exactly still counts, and one from a millisecond earlier does
    // not. The search runs from the front, so the first match in the queue wins.
    const QDateTime since = now.addSecs(-std::chrono::seconds(Remembered).count());
    const auto found = std::find_if(answered_.begin(), answered_.end(), [&](const Answered& a) {
        return a.id == id && a.time >= since;
    });
    return found == answered_.end() ? nullptr : &*found;
}

std::optional<QByteArray> AnsweredCommands::AnswerTo(const QString& id,
                                                     const QDateTime& now) const {
    if (const Answered* found = Find(id, now)) return found->answer;
    return std::nullopt;
}

std::optional<QByteArray> AnsweredCommands::DigestOf(const QString& id,
                                                     const QDateTime& now) const {
    const Answered* found = Find(id, now);
    // A line without a digest is reported like an unknown id; AnswerTo can still have its answer.
    if (!found || found->digest.isEmpty()) return std::nullopt;
    return found->digest;
}

bool AnsweredCommands::Remember(const QString& id, const QByteArray& answer,
                                const QByteArray& digest, const QDateTime& now, QString* error) {
    Expire(now);
    // Queued before the file is touched, so a rewrite includes the new answer and a failed write
    // does not lose it from memory. With 10 answers queued the limit is 2 * 10 + 16 = 36 lines: at
    // 36 the line is appended, at 37 the file is rewritten.
    answered_.push_back({now, id, answer, digest});
    // Rewritten without what has expired once it holds more of that than of the rest.
    if (linesInFile_ > 2 * static_cast<int>(answered_.size()) + 16) return WriteAfresh(error);
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file.errorString();
        return false;
    }
    // The line break first closes a torn last line, so that only that one stays unreadable and not
    // the new one with it.
    const QByteArray line =
        (lineEndMissing_ ? QByteArray("\n") : QByteArray()) + Line(now, id, answer, digest);
    // Flushed here so that an error in writing out the buffer is reported by this call.
    if (file.write(line) != line.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    lineEndMissing_ = false;
    ++linesInFile_;
    return true;
}

void AnsweredCommands::Expire(const QDateTime& now) {
    const QDateTime since = now.addSecs(-std::chrono::seconds(Remembered).count());
    while (!answered_.empty() && answered_.front().time < since) answered_.pop_front();
}

bool AnsweredCommands::WriteAfresh(QString* error) {
    // QSaveFile writes to a temporary file and replaces the old one in commit(), so a failure
    // leaves the old lines in place. An error in one of the writes makes commit() fail, which is
    // why they are not checked singly. The counters change only after success, so after a failure
    // the next Remember tries the rewrite again.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    for (const Answered& answered : answered_)
        file.write(Line(answered.time, answered.id, answered.answer, answered.digest));
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    linesInFile_ = static_cast<int>(answered_.size());
    lineEndMissing_ = false;
    return true;
}
