// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <vector>

#include "curing/alarm_watch.h"
#include "curing/curing_record.h"
#include "curing/curing_summary.h"
#include "curing/pour_file.h"
#include "curing/readings_log.h"
#include "curing/stored_reading.h"

// What goes to the broker, as JSON whose keys are the record's column names and whose numbers
// are numbers, and the topics it goes to.

struct Topics {
    QString reading;
    QString state;
    QString alarm;
    QString event;
    QString availability;
    QString command;   // the office's commands to the pour
    QString result;    // the answers to them
    QString plan;      // the heating plan
    QString pour;      // the pour file's description
    QString strength;  // the strength the record has reached
};
Topics TopicsOf(const QString& prefix, const QString& pourName);

// One reading as the record holds it: time, kind, the three readings, and the settings a status
// read carried. A reading published as it is stored and one published again from the record
// both go through here, so the two cannot differ.
QJsonObject ReadingPayload(const CuringRecord& record);
QJsonObject ReadingPayload(const StoredReading& reading);
// The latest reading with the settings last known carried over when a poll has none.
QJsonObject StatePayload(const StoredReading& reading,
                         const std::optional<ControllerSettings>& settings);
// Who acknowledged an alarm raised now, and when.
struct AlarmAcknowledgement {
    QString by;
    QDateTime time;
};
// The alarms raised now by id, each with since when, and who acknowledged it if anyone did.
QJsonObject RaisedPayload(const std::map<AlarmId, QDateTime>& raised,
                          const std::map<AlarmId, AlarmAcknowledgement>& acknowledged = {});
// An alarm raised or cleared, as it happens or from the record's line.
QJsonObject EventPayload(const AlarmChange& change);
QJsonObject EventPayload(const AlarmLine& line);

// The pour as its file describes it: name, site, element, placed, the [limits] keys, and with a
// calibration its targets.
QJsonObject PourPayload(const Pour& pour);
// The strength the record has reached by the reading at `time`, with the summary's own keys.
QJsonObject StrengthPayload(const StrengthSummary& strength, const QString& time);

// The settings there are, by their column names, in the record's units and signs.
QJsonObject SettingsPayload(const RecordSettings& settings);

QByteArray Compact(const QJsonObject& object);

// Home Assistant's discovery: a retained config for each sensor and, for a program that judges
// alarms, for each alarm's binary sensor, all of one device, the pour.
struct DiscoveryConfig {
    QString topic;
    QJsonObject config;
};
// The pour's device in discovery: its topics are <discovery>/<component>/<node>/<object>/config.
QString DiscoveryNode(const QString& pourName);
// What a site's program offers, sensors only: the readings; the alarms' binary sensors for one
// that judges alarms; the last command's answer for one that takes commands; the plan for one
// that plans.
struct DiscoveryParts {
    bool alarms = true;
    bool commands = false;
    bool plans = false;
};
std::vector<DiscoveryConfig> DiscoveryConfigs(const QString& discoveryPrefix, const Topics& topics,
                                              const QString& pourName, DiscoveryParts parts = {});
// The entities that command a pour (the settings, the clock, and for a pour that plans the
// plan's resumption), of the same device. Announced by the office, whose user Home Assistant's
// commands are sent as, never by a site: a site that could announce a control could aim it at
// another pour's commands.
std::vector<DiscoveryConfig> ControlConfigs(const QString& discoveryPrefix, const Topics& topics,
                                            const QString& pourName, bool plans);
