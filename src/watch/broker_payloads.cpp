// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/broker_payloads.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Writes the settings under the record's column names, the same keys that RecordMessages gives a
// line published again. The controller holds the no-heat limit with the opposite sign, so a stored
// 5 goes out as -5.
void AddSettings(QJsonObject& object, const ControllerSettings& settings) {
    object.insert(QStringLiteral("power_pct"), settings.PowerPercent);
    object.insert(QStringLiteral("setpoint_c"), settings.ConcreteSetpoint);
    object.insert(QStringLiteral("heating_allowed"), settings.HeatingEnabled);
    object.insert(QStringLiteral("no_heat_below_c"), -settings.NoHeatLimit);
    object.insert(QStringLiteral("hysteresis_c"), settings.Hysteresis);
    object.insert(QStringLiteral("illumination"), settings.BacklightMode);
}

// `object` goes into the config's topic and unique id, `key` picks the value out of the state
// payload, and `name` and `unit` are UTF-8 text.
struct Sensor {
    const char* object;
    const char* name;
    const char* key;
    const char* unit;
    const char* deviceClass;  // empty for none
};
// Each `key` must be one that ReadingPayload or AddSettings writes, or the sensor's template finds
// no value.
constexpr std::array<Sensor, 5> Sensors{{
    {"concrete", "Teplota betonu", "concrete_c", "°C", "temperature"},
    {"ambient", "Okolní teplota", "ambient_c", "°C", "temperature"},
    {"current", "Proud výstupním vedením", "current_a", "A", "current"},
    {"power", "Výkon", "power_pct", "%", ""},
    {"setpoint", "Požadovaná teplota betonu", "setpoint_c", "°C", "temperature"},
}};

}  // namespace

// With prefix "a" and pour "b" the first topic is "a/b/reading". The topics are given by position,
// so their order here must follow the members of Topics.
Topics TopicsOf(const QString& prefix, const QString& pourName) {
    const QString base = prefix + u'/' + pourName + u'/';
    return {base + QStringLiteral("reading"), base + QStringLiteral("state"),
            base + QStringLiteral("alarm"), base + QStringLiteral("event"),
            base + QStringLiteral("availability")};
}

// The settings keys appear only if the record has settings; consumers must expect a reading
// without them.
QJsonObject ReadingPayload(const CuringRecord& record) {
    QJsonObject object{
        {QStringLiteral("time"), record.timeText.ToString()},
        {QStringLiteral("kind"), record.kind == StoredReading::Kind::Status
                                     ? QStringLiteral("status")
                                     : QStringLiteral("poll")},
        {QStringLiteral("concrete_c"), record.concrete},
        {QStringLiteral("ambient_c"), record.ambient},
        {QStringLiteral("current_a"), record.current},
    };
    if (record.settings) AddSettings(object, *record.settings);
    return object;
}

// Goes through RecordOf, so a reading straight from the log and one from the record share a single
// way of being written.
QJsonObject ReadingPayload(const StoredReading& reading) {
    return ReadingPayload(RecordOf(reading));
}

// The reading's own settings win, and `settings` fills in when it has none. Without this the state
// after a plain poll would lack power_pct and setpoint_c, which two of the sensors read from it.
// If neither is there, those keys are left out.
QJsonObject StatePayload(const StoredReading& reading,
                         const std::optional<ControllerSettings>& settings) {
    QJsonObject object = ReadingPayload(reading);
    if (!reading.settings && settings) AddSettings(object, *settings);
    return object;
}

// An alarm that is not raised has no key at all, and no alarms give an empty object. The alarm
// templates in DiscoveryConfigs test for the key's presence, so a cleared alarm must not be
// written as null or false.
QJsonObject RaisedPayload(const std::map<AlarmId, QDateTime>& raised) {
    QJsonObject object;
    for (const auto& [id, since] : raised)
        object.insert(AlarmName(id), QJsonObject{{QStringLiteral("since"), RecordTime(since)}});
    return object;
}

namespace {

// Both kinds of alarm event are built here, so one just raised and one read back from the record
// look alike to a consumer.
QJsonObject EventOf(const QString& id, bool raised, const QString& time) {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("event"), raised ? QStringLiteral("raised") : QStringLiteral("cleared")},
        {QStringLiteral("time"), time}};
}

}  // namespace

QJsonObject EventPayload(const AlarmChange& change) {
    return EventOf(AlarmName(change.id), change.raised, RecordTime(change.time));
}

QJsonObject EventPayload(const AlarmLine& line) {
    return EventOf(line.id, line.raised, line.timeText);
}

QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The node is part of each config's topic and unique id. A different text here would make the same
// pour appear as a new device.
QString DiscoveryNode(const QString& pourName) {
    return QStringLiteral("ovladani_") + pourName;
}

// Builds configs in the form of Home Assistant's MQTT discovery. For pour "b" the concrete sensor
// goes to "<prefix>/sensor/ovladani_b/concrete/config" with the unique id "ovladani_b_concrete".
// The same `device` in each config groups them all under one device.
std::vector<DiscoveryConfig> DiscoveryConfigs(const QString& discoveryPrefix, const Topics& topics,
                                              const QString& pourName, bool alarms) {
    const QString node = DiscoveryNode(pourName);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{node}},
        {QStringLiteral("name"), QStringLiteral("Betonáž ") + pourName},
        {QStringLiteral("manufacturer"), QStringLiteral("Ovládání")},
        {QStringLiteral("model"), QStringLiteral("regulátor vytápění betonu")},
    };
    std::vector<DiscoveryConfig> configs;
    for (const Sensor& sensor : Sensors) {
        QJsonObject config{
            {QStringLiteral("name"), QString::fromUtf8(sensor.name)},
            {QStringLiteral("unique_id"), node + u'_' + QLatin1String(sensor.object)},
            {QStringLiteral("state_topic"), topics.state},
            {QStringLiteral("value_template"),
             QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(sensor.key))},
            {QStringLiteral("unit_of_measurement"), QString::fromUtf8(sensor.unit)},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("availability_topic"), topics.availability},
            {QStringLiteral("device"), device},
        };
        // A sensor without a class, such as the power in percent, gets no key rather than an empty
        // one.
        if (*sensor.deviceClass)
            config.insert(QStringLiteral("device_class"), QLatin1String(sensor.deviceClass));
        configs.push_back({QStringLiteral("%1/sensor/%2/%3/config")
                               .arg(discoveryPrefix, node, QLatin1String(sensor.object)),
                           config});
    }
    if (!alarms) return configs;
    for (AlarmId id : AllAlarms) {
        const QString name = AlarmName(id);
        // The alarm's name is needed in two forms: with its dashes as the key in the alarm
        // payload, and with underscores in the topic and the unique id. The replacement works on a
        // copy, so `name` stays as the payload has it. The template looks it up in brackets
        // because a dash after a dot would be read as a minus.
        const QString object = QString(name).replace(u'-', u'_');
        configs.push_back(
            {QStringLiteral("%1/binary_sensor/%2/%3/config").arg(discoveryPrefix, node, object),
             QJsonObject{
                 {QStringLiteral("name"), AlarmTitle(id)},
                 {QStringLiteral("unique_id"), node + u'_' + object},
                 {QStringLiteral("state_topic"), topics.alarm},
                 {QStringLiteral("value_template"),
                  QStringLiteral("{{ 'ON' if value_json['%1'] is defined else 'OFF' }}").arg(name)},
                 {QStringLiteral("device_class"), QStringLiteral("problem")},
                 {QStringLiteral("availability_topic"), topics.availability},
                 {QStringLiteral("device"), device},
             }});
    }
    return configs;
}
