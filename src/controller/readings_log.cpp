// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/readings_log.h"

#include <unistd.h>

#include <QFileInfo>
#include <cerrno>

#include "controller/curing_record.h"

const char* const ReadingsLog::Header =
    "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
    "no_heat_below_c,hysteresis_c,illumination";

ReadingsLog::ReadingsLog(const QString& path) : path_(path), file_(std::make_shared<QFile>(path)) {}

std::optional<ReadingsLog> ReadingsLog::Open(const QString& path, QString* error) {
    ReadingsLog log(path);
    // Unbuffered: a line that cannot be written is lost at once, not held back to grow a buffer
    // for as long as the disk stays full.
    if (!log.file_->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                         QIODevice::Unbuffered)) {
        *error = log.file_->errorString();
        return std::nullopt;
    }
    // A device or a pipe (/dev/stdout, a FIFO to another program) gets lines only: it has no
    // beginning that a header could stand at.
    const bool newFile = QFileInfo(path).isFile() && log.file_->size() == 0;
    if (newFile && !log.Append(QString::fromLatin1(Header))) {
        *error = log.file_->errorString();
        return std::nullopt;
    }
    return log;
}

bool ReadingsLog::LogStatus(const QDateTime& when, const ControllerReadings& readings,
                            const ControllerSettings& settings) {
    return Append(QStringList{
        RecordTime(when), QStringLiteral("status"), QString::number(readings.ConcreteTemperature),
        AmbientText(readings.AmbientWhole, readings.AmbientFraction),
        QString::number(readings.LineCurrent), QString::number(settings.PowerPercent),
        QString::number(settings.ConcreteSetpoint), QString::number(settings.HeatingEnabled),
        QString::number(-settings.NoHeatLimit), QString::number(settings.Hysteresis),
        QString::number(settings.BacklightMode)}
                      .join(u','));
}

// A poll carries no ambient fraction: the line gives the whole degrees it did carry.
bool ReadingsLog::LogPoll(const QDateTime& when, const ControllerReadings& readings) {
    return Append(QStringList{
        RecordTime(when), QStringLiteral("poll"), QString::number(readings.ConcreteTemperature),
        QString::number(readings.AmbientWhole), QString::number(readings.LineCurrent), QString(),
        QString(), QString(), QString(), QString(), QString()}
                      .join(u','));
}

bool ReadingsLog::Append(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (file_->write(bytes) != bytes.size()) return false;
    // A device or a pipe cannot be synced, and has nothing to sync.
    return ::fsync(file_->handle()) == 0 || errno == EINVAL;
}
