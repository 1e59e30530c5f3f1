// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

#include "controller/controller_state.h"

// A CSV record of what the controller reported: one line for every status read and every poll
// that stored values, each flushed to the disk at once so that a crash or a pulled plug loses
// nothing already written. Winter concreting needs a record of the curing temperatures.
class ReadingsLog {
  public:
    // Opens the file for appending and writes the header when the file is new. Empty on
    // failure, with the reason in `error`.
    static std::optional<ReadingsLog> Open(const QString& path, QString* error);

    // False when the line could not be written.
    bool LogStatus(const QDateTime& when, const ControllerReadings& readings,
                   const ControllerSettings& settings);
    bool LogPoll(const QDateTime& when, const ControllerReadings& readings);

    const QString& Path() const { return path_; }

    static const char* const Header;

  private:
    ReadingsLog(const QString& path);
    bool Append(const QString& line);

    QString path_;
    std::shared_ptr<QFile> file_;
};
