// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>

// The office's commands answered in the last hour, by id, with their answers, kept in a small
// file beside the record: a command delivered twice (QoS 1 may) or again after a restart is
// answered again with its first answer and never carried out twice.
//
// The file holds one JSON object a line ({"time", "id", "answer", "sha256"}), appended as commands
// are answered and written afresh without the expired ones when it has grown.
class AnsweredCommands {
  public:
    static constexpr std::chrono::hours Remembered{1};

    // What `path` remembers at `now`: a file that does not exist yet remembers nothing; a line
    // that cannot be read is passed over; either is a doubt. Empty, with `error` said, when the
    // file cannot be read.
    static std::optional<AnsweredCommands> Open(const QString& path, const QDateTime& now,
                                                QString* error);

    // The first answer to `id`, if it was answered within the hour before `now`.
    std::optional<QByteArray> AnswerTo(const QString& id, const QDateTime& now) const;
    // The SHA-256 of the command answered as `id`, where it was kept: an id used again for
    // another command is no repeat.
    std::optional<QByteArray> DigestOf(const QString& id, const QDateTime& now) const;
    // Keeps `answer` to `id` (whose command's SHA-256 is `digest`), in memory and in the file;
    // false, with `error` said, when the file did not take it (the answer is still remembered
    // until the program ends).
    bool Remember(const QString& id, const QByteArray& answer, const QByteArray& digest,
                  const QDateTime& now, QString* error);

    const QString& Path() const { return path_; }
    // Why the file cannot be trusted to hold every command answered in the last hour: it did not
    // exist (deleted, or a first start), or lines of it could not be read (cut, overwritten).
    // None when it was read whole.
    const std::optional<QString>& Doubt() const { return doubt_; }

  private:
    struct Answered {
        QDateTime time;
        QString id;
        QByteArray answer;
        QByteArray digest;  // hex; empty in a line of an older program
    };
    const Answered* Find(const QString& id, const QDateTime& now) const;

    explicit AnsweredCommands(QString path) : path_(std::move(path)) {}
    void Expire(const QDateTime& now);
    bool WriteAfresh(QString* error);

    QString path_;
    std::optional<QString> doubt_;
    std::deque<Answered> answered_;  // oldest first
    int linesInFile_ = 0;
    bool lineEndMissing_ = false;  // a torn last line, which the next must not be glued to
};
