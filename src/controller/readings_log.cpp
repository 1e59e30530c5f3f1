// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/readings_log.h"

#include <unistd.h>

namespace {

QString Timestamp(const QDateTime& when) {
    // Local time with its offset, so that a record read elsewhere or across a change of
    // daylight saving time still places each line.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QString Ambient(std::int32_t whole, std::int32_t fraction) {
    return QStringLiteral("%1.%2").arg(whole).arg(fraction);
}

}  // namespace

const char* const ReadingsLog::Header =
    "time,action,concrete_c,ambient_c,current_a,power_pct,setpoint_c,heating_allowed,"
    "no_heat_below_c,hysteresis_c,illumination";

ReadingsLog::ReadingsLog(const QString& path) : path_(path), file_(std::make_shared<QFile>(path)) {}

std::optional<ReadingsLog> ReadingsLog::Open(const QString& path, QString* error) {
    ReadingsLog log(path);
    if (!log.file_->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        *error = log.file_->errorString();
        return std::nullopt;
    }
    if (log.file_->size() == 0 && !log.Append(QString::fromLatin1(Header))) {
        *error = log.file_->errorString();
        return std::nullopt;
    }
    return log;
}

bool ReadingsLog::LogStatus(const QDateTime& when, const ControllerReadings& readings,
                            const ControllerSettings& settings) {
    return Append(QStringList{
        Timestamp(when), QStringLiteral("status"), QString::number(readings.ConcreteTemperature),
        Ambient(readings.AmbientWhole, readings.AmbientFraction),
        QString::number(readings.LineCurrent), QString::number(settings.PowerPercent),
        QString::number(settings.ConcreteSetpoint), QString::number(settings.HeatingEnabled),
        QString::number(-settings.NoHeatLimit), QString::number(settings.Hysteresis),
        QString::number(settings.BacklightMode)}
                      .join(u','));
}

// A poll carries no ambient fraction: the line gives the whole degrees it did carry.
bool ReadingsLog::LogPoll(const QDateTime& when, const ControllerReadings& readings) {
    return Append(QStringList{
        Timestamp(when), QStringLiteral("poll"), QString::number(readings.ConcreteTemperature),
        QString::number(readings.AmbientWhole), QString::number(readings.LineCurrent), QString(),
        QString(), QString(), QString(), QString(), QString()}
                      .join(u','));
}

bool ReadingsLog::Append(const QString& line) {
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (file_->write(bytes) != bytes.size() || !file_->flush()) return false;
    return ::fsync(file_->handle()) == 0;
}
