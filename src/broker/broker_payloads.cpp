// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace {

// Goes by way of the record form, so the keys are the ones SettingsPayload writes. They land flat
// beside the object's own members, and a key already there is overwritten. A setting without a
// value adds no key.
void AddSettings(QJsonObject& object, const ControllerSettings& settings) {
    const QJsonObject columns = SettingsPayload(RecordSettingsOf(settings));
    for (auto column = columns.begin(); column != columns.end(); ++column)
        object.insert(column.key(), column.value());
}

// One sensor to announce. `object` ends the unique_id and names the entity in the config topic,
// while `key` is the JSON member that its value_template reads from the state payload.
// `deviceClass` must point to a string, empty rather than null, because DiscoveryConfigs looks at
// its first character.
struct Sensor {
    const char* object;
    const char* name;
    const char* key;
    const char* unit;
    const char* deviceClass;  // empty for none
};
// The readings, then the settings shown as sensors.
constexpr std::array<Sensor, 2> SettingSensors{{
    {"power", "Výkon", "power_pct", "%", ""},
    {"setpoint", "Požadovaná teplota betonu", "setpoint_c", "°C", "temperature"},
}};
// Joined while compiling, so a new entry in ReadingColumns becomes a sensor without a change here.
// The array's size is the sum of both tables, and the two loops together fill it exactly; a write
// past its end would not compile.
constexpr auto Sensors = [] {
    std::array<Sensor, ReadingColumns.size() + SettingSensors.size()> sensors{};
    std::size_t at = 0;
    // The initialisation goes by position: the column's title becomes the displayed name, and its
    // name becomes the JSON key. ReadingPayload writes the value under that same name, which is
    // how the template finds it.
    for (const ReadingColumn& column : ReadingColumns)
        sensors[at++] = {column.object, column.title, column.name, column.unit, column.quantity};
    for (const Sensor& sensor : SettingSensors) sensors[at++] = sensor;
    return sensors;
}();

// A setting Home Assistant may change: a number entity in the command's own range and step.
// Its range and step are the command's own, by its column in SettingColumns.
struct SettingEntity {
    const char* object;
    const char* name;
    // A position in SettingColumns, counted from 0. Reordering that table would tie the label and
    // unit here to another setting's key and range, and the compiler would not notice.
    std::size_t column;
    const char* unit;
};
// The last member of each row is the unit and the number before it the column: "set_hysteresis"
// takes its key, range and step from SettingColumns[4]. Position 2 has no number entity.
constexpr std::array<SettingEntity, 4> SettingEntities{{
    {"set_power", "Nastavit výkon", 0, "%"},
    {"set_setpoint", "Nastavit požadovanou teplotu betonu", 1, "°C"},
    {"set_no_heat_below", "Teplota pod kterou nevytapet", 3, "°C"},
    {"set_hysteresis", "Hystereze vytapeni", 4, "°C"},
}};

// The illumination's settings by the names the window gives them.
constexpr std::array<const char*, 4> IlluminationNames{"max vykon", "Vnejsi diody", "Vnitrni diody",
                                                       "Vypnute"};

// The pour as Home Assistant's device: the site's sensors and the office's controls are one.
QJsonObject DeviceOf(const QString& pourName) {
    // Home Assistant joins entities into one device by "identifiers". ControlConfigs and
    // DiscoveryConfigs therefore have to be given the same pour name, or the controls and the
    // sensors end up on separate devices.
    return {
        {QStringLiteral("identifiers"), QJsonArray{DiscoveryNode(pourName)}},
        {QStringLiteral("name"), QStringLiteral("Betonáž ") + pourName},
        {QStringLiteral("manufacturer"), QStringLiteral("Ovládání")},
        {QStringLiteral("model"), QStringLiteral("regulátor vytápění betonu")},
    };
}

// A command as Home Assistant builds it when the entity is used: a fresh id, the moment, and
// what `body` adds (a Jinja fragment of JSON members).
QString CommandTemplate(const QString& object, const QString& body) {
    // Only %1 and %2 are filled here; the {{ }} parts stay as text for Home Assistant to render at
    // each use. Both go in through one arg() call, so a percent sign inside `body` is not taken
    // for another placeholder. `body` must hold at least one member, since the comma before it is
    // fixed. The random number, below a million, tells apart two commands with the same timestamp.
    return QStringLiteral(
               "{\"id\": \"ha-%1-{{ now().timestamp() }}-{{ range(1000000) | random }}\", "
               "\"time\": \"{{ now().isoformat() }}\", %2}")
        .arg(object, body);
}

// Every entity here publishes to the one command topic, and the JSON member its template adds
// tells the commands apart. Those that show a value read it back from the state topic, so they
// display what was reported there and not merely what was asked for.
std::vector<DiscoveryConfig> CommandConfigs(const QString& discoveryPrefix, const Topics& topics,
                                            const QString& node, const QJsonObject& device,
                                            bool plans) {
    // The members that every control needs. State topics are left to the callers, because the
    // buttons have none.
    const auto base = [&](const QString& object, const char* name) {
        return QJsonObject{
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("unique_id"), node + u'_' + object},
            {QStringLiteral("command_topic"), topics.command},
            {QStringLiteral("availability_topic"), topics.availability},
            {QStringLiteral("device"), device},
        };
    };
    // `component` decides what kind of entity Home Assistant makes. With the prefix
    // "homeassistant" and the node "ovladani_A", the power setting goes to
    // "homeassistant/number/ovladani_A/set_power/config".
    const auto topic = [&](const char* component, const QString& object) {
        return QStringLiteral("%1/%2/%3/%4/config")
            .arg(discoveryPrefix, QLatin1String(component), node, object);
    };
    std::vector<DiscoveryConfig> configs;
    for (const SettingEntity& setting : SettingEntities) {
        const QString object = QLatin1String(setting.object);
        // One key serves both directions: it is the member sent in the command and the member read
        // from the state. RecordRange gets the same column, so the limits belong to that setting
        // too.
        const QLatin1String key(SettingColumns[setting.column].name);
        const SettingRange range = RecordRange(SettingColumns[setting.column]);
        QJsonObject config = base(object, setting.name);
        // The int filter turns a value such as 50.0 into 50, because settings are held as whole
        // numbers. The key is filled in before CommandTemplate sees the text.
        config.insert(
            QStringLiteral("command_template"),
            CommandTemplate(object, QStringLiteral("\"%1\": {{ value | int }}").arg(key)));
        config.insert(QStringLiteral("state_topic"), topics.state);
        config.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ value_json.%1 }}").arg(key));
        config.insert(QStringLiteral("min"), range.lowest);
        config.insert(QStringLiteral("max"), range.highest);
        config.insert(QStringLiteral("step"), range.step);
        // A field to type the number into, instead of a slider.
        config.insert(QStringLiteral("mode"), QStringLiteral("box"));
        config.insert(QStringLiteral("unit_of_measurement"), QString::fromUtf8(setting.unit));
        configs.push_back({topic("number", object), config});
    }
    {
        const QString object = QStringLiteral("set_heating_allowed");
        QJsonObject config = base(object, "Povolení vytápění");
        // `value` is the payload_on or payload_off text below. It is put in without quotes, so the
        // command carries the number 1 or 0 and not a string.
        config.insert(QStringLiteral("command_template"),
                      CommandTemplate(object, QStringLiteral("\"heating_allowed\": {{ value }}")));
        config.insert(QStringLiteral("payload_on"), QStringLiteral("1"));
        config.insert(QStringLiteral("payload_off"), QStringLiteral("0"));
        config.insert(QStringLiteral("state_topic"), topics.state);
        config.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ value_json.heating_allowed }}"));
        // payload_on and payload_off are what the switch sends; state_on and state_off are what
        // the rendered value_template is compared with. The state holds a number, which renders as
        // "1" or "0", so both pairs have the same text.
        config.insert(QStringLiteral("state_on"), QStringLiteral("1"));
        config.insert(QStringLiteral("state_off"), QStringLiteral("0"));
        configs.push_back({topic("switch", object), config});
    }
    {
        const QString object = QStringLiteral("set_illumination");
        QJsonObject config = base(object, "Intenzita podsvětlení");
        QJsonArray options;
        QStringList byName;
        QStringList names;
        // Builds the same names in three forms: the list to choose from, a Jinja dictionary from
        // name to number, and a Jinja list for the way back. Numbers start at 1, so "max vykon" is
        // 1 and "Vypnute" is 4; the order of IlluminationNames is therefore part of the command's
        // meaning.
        for (std::size_t i = 0; i < IlluminationNames.size(); ++i) {
            const QString name = QString::fromUtf8(IlluminationNames[i]);
            options.append(name);
            byName << QStringLiteral("\"%1\": %2").arg(name).arg(i + 1);
            names << QStringLiteral("\"%1\"").arg(name);
        }
        config.insert(QStringLiteral("options"), options);
        // The {% set %} part renders to nothing, so the payload still begins with the command's
        // brace. Choosing "Vnejsi diody" looks up n[value] and sends "illumination": 2.
        config.insert(
            QStringLiteral("command_template"),
            QStringLiteral("{% set n = {%1} %}").arg(byName.join(QStringLiteral(", "))) +
                CommandTemplate(object, QStringLiteral("\"illumination\": {{ n[value] }}")));
        config.insert(QStringLiteral("state_topic"), topics.state);
        // The reverse of the dictionary above: illumination 3 becomes index 2, "Vnitrni diody". It
        // counts on a value from 1 to 4; a 0 would give index -1, which Jinja reads as the last
        // name.
        config.insert(QStringLiteral("value_template"),
                      QStringLiteral("{{ [%1][value_json.illumination - 1] }}")
                          .arg(names.join(QStringLiteral(", "))));
        configs.push_back({topic("select", object), config});
    }
    {
        // A button has no value, so the body is a constant. The moment it was pressed travels in
        // the "time" member that CommandTemplate adds.
        const QString object = QStringLiteral("set_clock");
        QJsonObject config = base(object, "nastav čas");
        config.insert(QStringLiteral("command_template"),
                      CommandTemplate(object, QStringLiteral("\"clock\": \"set\"")));
        configs.push_back({topic("button", object), config});
    }
    if (plans) {
        // A plan suspended by someone's change is carried out again from here.
        const QString object = QStringLiteral("set_plan_apply");
        QJsonObject config = base(object, "Obnovit plán vytápění");
        config.insert(QStringLiteral("command_template"),
                      CommandTemplate(object, QStringLiteral("\"plan\": \"apply\"")));
        configs.push_back({topic("button", object), config});
    }
    return configs;
}

// What the office reads beside the commands: the last answer, its warning first (a setting
// applied that cannot take effect), and what the plan does, suspended or not. The whole answer
// and the whole plan are the sensors' attributes.
std::vector<DiscoveryConfig> AnswerAndPlanConfigs(const QString& discoveryPrefix,
                                                  const Topics& topics, const QString& node,
                                                  const QJsonObject& device, DiscoveryParts parts) {
    // The same topic feeds the state and the attributes: `value` picks a short text out of the
    // payload, and json_attributes_topic without a template takes over the payload's members
    // whole.
    const auto sensor = [&](const QString& object, const char* name, const QString& state,
                            const QString& value) -> DiscoveryConfig {
        return {QStringLiteral("%1/sensor/%2/%3/config").arg(discoveryPrefix, node, object),
                QJsonObject{
                    {QStringLiteral("name"), QString::fromUtf8(name)},
                    {QStringLiteral("unique_id"), node + u'_' + object},
                    {QStringLiteral("state_topic"), state},
                    {QStringLiteral("value_template"), value},
                    {QStringLiteral("json_attributes_topic"), state},
                    {QStringLiteral("availability_topic"), topics.availability},
                    {QStringLiteral("device"), device},
                }};
    };
    std::vector<DiscoveryConfig> configs;
    // The nested defaults try warning, then reason, then status. default() steps in for a member
    // that is missing, not for one that is null. The cut to 250 characters keeps the text under
    // Home Assistant's limit of 255 for a state.
    if (parts.commands)
        configs.push_back(
            sensor(QStringLiteral("command_answer"), "Poslední příkaz", topics.result,
                   QStringLiteral("{{ (value_json.warning | default(value_json.reason | "
                                  "default(value_json.status)))[:250] }}")));
    // The order of the branches is the order of importance: a suspension hides the reason, and a
    // reason hides the setpoint. "is none" matches a JSON null. With neither suspension nor
    // reason, a setpoint_c of 15 and heating_allowed of 1 read "15 °C, topení povoleno".
    if (parts.plans)
        configs.push_back(sensor(
            QStringLiteral("plan"), "Plán vytápění", topics.plan,
            QStringLiteral("{% if value_json.suspended_since %}pozastaven od "
                           "{{ value_json.suspended_since }}{% elif value_json.reason %}"
                           "{{ value_json.reason[:250] }}{% elif value_json.setpoint_c is none %}"
                           "drží nynější nastavení{% else %}{{ value_json.setpoint_c }} °C, "
                           "topení {{ 'povoleno' if value_json.heating_allowed == 1 else "
                           "'zakázáno' }}{% endif %}")));
    return configs;
}

}  // namespace

// Filled by position, so the order must follow the members of Topics; they are built alike, and a
// swapped pair would still compile. The prefix "site" and the pour "A" give "site/A/set" for
// commands and "site/A/set/result" for answers. A subscription to the first does not match the
// second, but one to "site/A/set/#" matches both.
Topics TopicsOf(const QString& prefix, const QString& pourName) {
    const QString base = prefix + u'/' + pourName + u'/';
    return {base + QStringLiteral("reading"),      base + QStringLiteral("state"),
            base + QStringLiteral("alarm"),        base + QStringLiteral("event"),
            base + QStringLiteral("availability"), base + QStringLiteral("set"),
            base + QStringLiteral("set/result"),   base + QStringLiteral("plan"),
            base + QStringLiteral("pour"),         base + QStringLiteral("strength")};
}

// The time of placing stays in the object as null while it is not known, whereas "strength" is
// left out entirely for a pour without it.
QJsonObject PourPayload(const Pour& pour) {
    QJsonObject object{
        {QStringLiteral("name"), pour.name},
        {QStringLiteral("site"), pour.site},
        {QStringLiteral("element"), pour.element},
        {QStringLiteral("placed"),
         pour.placed ? QJsonValue(RecordTime(*pour.placed)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("limits"),
         QJsonObject{{QStringLiteral("min_concrete_c"), pour.limits.minConcrete},
                     {QStringLiteral("max_concrete_c"), pour.limits.maxConcrete},
                     {QStringLiteral("max_cooling_c_per_h"), pour.limits.maxCoolingPerHour}}},
    };
    // Inside "strength" both keys are present, and a target that was not given is null. A reader
    // can thus tell a pour without strength data from one that lacks a single target.
    if (pour.strength) {
        const auto optional = [](const std::optional<double>& mpa) {
            return mpa ? QJsonValue(*mpa) : QJsonValue(QJsonValue::Null);
        };
        object.insert(
            QStringLiteral("strength"),
            QJsonObject{{QStringLiteral("target_mpa"), optional(pour.strength->targetMpa)},
                        {QStringLiteral("strip_mpa"), optional(pour.strength->stripMpa)}});
    }
    return object;
}

// The keys are the same whether or not a value is known; what is not known is null. `time` and the
// moments are passed on as the text they arrive in, without being parsed or reformatted.
QJsonObject StrengthPayload(const StrengthSummary& strength, const QString& time) {
    const auto moment = [](const std::optional<QString>& text) {
        return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
    };
    // The strength is rounded to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
    return {
        {QStringLiteral("time"), time},
        {QStringLiteral("strength_mpa"), strength.now.mpa
                                             ? QJsonValue(std::round(*strength.now.mpa * 100) / 100)
                                             : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("beyond_calibration"), strength.now.beyondCalibration},
        {QStringLiteral("target_reached"), moment(strength.target.reached)},
        {QStringLiteral("strip_reached"), moment(strength.strip.reached)},
        {QStringLiteral("target_expected"), moment(strength.target.expected)},
        {QStringLiteral("strip_expected"), moment(strength.strip.expected)},
    };
}

// Readings and settings share one flat object, which lets the discovery templates address either
// as value_json.key.
QJsonObject ReadingPayload(const CuringRecord& record) {
    QJsonObject object{
        {QStringLiteral("time"), record.timeText.ToString()},
        {QStringLiteral("kind"), record.kind == StoredReading::Kind::Status
                                     ? QStringLiteral("status")
                                     : QStringLiteral("poll")},
    };
    // Goes through the column table by member pointer, the table Sensors is built from, so a
    // column is published and announced under the same name.
    for (const ReadingColumn& column : ReadingColumns)
        object.insert(QLatin1String(column.name), record.*column.field);
    if (record.settings) AddSettings(object, *record.settings);
    return object;
}

// Converts to the record form first, so that a stored reading and a record give the same members.
QJsonObject ReadingPayload(const StoredReading& reading) {
    return ReadingPayload(RecordOf(reading));
}

QJsonObject StatePayload(const StoredReading& reading,
                         const std::optional<ControllerSettings>& settings) {
    QJsonObject object = ReadingPayload(reading);
    // The reading's own settings win. The separately given ones only fill the gap when it has
    // none, and without either the object holds no settings at all.
    if (!reading.settings && settings) AddSettings(object, *settings);
    return object;
}

// Goes by the raised alarms: an acknowledgement of an alarm that is not raised is dropped, and
// with none raised the object is empty. The binary sensors in DiscoveryConfigs test whether a name
// is defined, so a cleared alarm has to be absent; even a null or false member would read as ON.
QJsonObject RaisedPayload(const std::map<AlarmId, QDateTime>& raised,
                          const std::map<AlarmId, AlarmAcknowledgement>& acknowledged) {
    QJsonObject object;
    for (const auto& [id, since] : raised) {
        QJsonObject alarm{{QStringLiteral("since"), RecordTime(since)}};
        // An alarm nobody has acknowledged gets no "acknowledged" member, rather than a null one.
        if (const auto found = acknowledged.find(id); found != acknowledged.end())
            alarm.insert(QStringLiteral("acknowledged"),
                         QJsonObject{{QStringLiteral("by"), found->second.by},
                                     {QStringLiteral("time"), RecordTime(found->second.time)}});
        object.insert(AlarmName(id), alarm);
    }
    return object;
}

namespace {

// Shared by both EventPayload overloads, so an event has the same shape whichever source it comes
// from. The time comes in as finished text.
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

// The line already carries its id and time as text, and they go out unchanged; the overload for
// AlarmChange has to format both.
QJsonObject EventPayload(const AlarmLine& line) {
    return EventOf(line.id, line.raised, line.timeText);
}

QJsonObject SettingsPayload(const RecordSettings& settings) {
    QJsonObject object;
    // Tests whether the setting has a value, not whether it is zero: a setting of 0 is written,
    // and only one without a value is skipped.
    for (const SettingColumn& column : SettingColumns)
        if (const std::optional<int>& value = settings.*column.field)
            object.insert(QLatin1String(column.name), *value);
    return object;
}

// No spaces or line breaks. QJsonObject keeps its keys sorted, so the order of the insert() calls
// above does not show in the bytes.
QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The root of the config topics, the unique_ids and the device identifier alike. Changing its form
// makes Home Assistant see new entities beside those it already knows. The pour's name goes in as
// it is, and Home Assistant accepts only letters, digits, underscores and hyphens in this part of
// the topic.
QString DiscoveryNode(const QString& pourName) {
    return QStringLiteral("ovladani_") + pourName;
}

// The controls alone, under the same node and device as DiscoveryConfigs uses. That function does
// not include them, so whoever offers the controls has to publish these configs as well.
std::vector<DiscoveryConfig> ControlConfigs(const QString& discoveryPrefix, const Topics& topics,
                                            const QString& pourName, bool plans) {
    return CommandConfigs(discoveryPrefix, topics, DiscoveryNode(pourName), DeviceOf(pourName),
                          plans);
}

// The measuring sensors are made whatever `parts` says; the answer, the plan and the alarms follow
// it.
std::vector<DiscoveryConfig> DiscoveryConfigs(const QString& discoveryPrefix, const Topics& topics,
                                              const QString& pourName, DiscoveryParts parts) {
    const QString node = DiscoveryNode(pourName);
    const QJsonObject device = DeviceOf(pourName);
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
        // Home Assistant rejects an empty device class, so the member is left out, as for "power".
        if (*sensor.deviceClass)
            config.insert(QStringLiteral("device_class"), QLatin1String(sensor.deviceClass));
        configs.push_back({QStringLiteral("%1/sensor/%2/%3/config")
                               .arg(discoveryPrefix, node, QLatin1String(sensor.object)),
                           config});
    }
    // The range-for keeps the returned vector alive until the loop ends, which is why its elements
    // can be moved out instead of copied.
    for (DiscoveryConfig& config :
         AnswerAndPlanConfigs(discoveryPrefix, topics, node, device, parts))
        configs.push_back(std::move(config));
    // Returns early, so the alarms have to stay the last section: configs added after them would
    // be lost whenever alarms are not wanted.
    if (!parts.alarms) return configs;
    for (const AlarmEntry& entry : AlarmCatalogue) {
        const AlarmId id = entry.id;
        const QString name = AlarmName(id);
        // replace() changes the string it is called on, hence the copy. An alarm named "a-b"
        // becomes "a_b" in the topic and the unique_id, while the templates need the name with its
        // hyphen, as RaisedPayload writes it. They use value_json['a-b'] because Jinja would read
        // value_json.a-b as a subtraction.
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
                 // Since when, and who has it in hand, as the entity's attributes.
                 {QStringLiteral("json_attributes_topic"), topics.alarm},
                 {QStringLiteral("json_attributes_template"),
                  QStringLiteral("{{ value_json['%1'] | default({}) | tojson }}").arg(name)},
                 {QStringLiteral("availability_topic"), topics.availability},
                 {QStringLiteral("device"), device},
             }});
    }
    return configs;
}
