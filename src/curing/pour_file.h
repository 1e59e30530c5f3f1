// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "curing/maturity.h"

// The pour file: one TOML file that says which pour a program watches, the limits its concrete
// must keep and where the monitor finds the controller. Every key may be left out; a key that is
// there must be right, since a typo that silently kept a default could lose a pour.

struct PourLimits {
    double minConcrete = 5;        // °C
    double maxConcrete = 65;       // °C
    double maxCoolingPerHour = 3;  // °C lost over an hour

    friend bool operator==(const PourLimits&, const PourLimits&) = default;
};

// Where the readings and alarms are published: an MQTT broker the company runs.
struct BrokerSettings {
    QString url;  // mqtt://host[:port] or mqtts://host[:port]
    std::optional<QString> user;
    std::optional<QString> passwordFile;
    std::optional<QString> caFile;
    std::optional<QString> certFile;
    std::optional<QString> keyFile;
    QString topicPrefix = QStringLiteral("ovladani");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    bool allowPlainPassword = false;
};

// [remote]: settings from the office, taken by the monitor through the broker. Off unless asked.
struct RemoteSettings {
    bool enabled = false;
    // A command made longer ago than this, or this far ahead, is refused.
    std::chrono::seconds maxAge{30};

    friend bool operator==(const RemoteSettings&, const RemoteSettings&) = default;
};

inline constexpr std::chrono::seconds ShortestCommandAge{5};
inline constexpr std::chrono::seconds LongestCommandAge{600};

// [plan]: the strength the planner heats the pour to, and by when.
enum class PlanMode { Off, Propose, Apply };

// [plan.tariff]: what the site pays for a kilowatt hour. Two rates, the low one in the hours the
// distributor switches it (local hours, [from, to) each, across midnight when to < from), or a
// file of prices by hour.
struct TariffSettings {
    std::optional<double> lowRate;                     // a kilowatt hour's price, in `currency`
    std::optional<double> highRate;                    // ditto
    std::vector<std::pair<int, int>> lowHours;         // Monday to Friday
    std::vector<std::pair<int, int>> weekendLowHours;  // Saturday and Sunday
    std::optional<QString> prices;  // absolute: a CSV time,price of hourly prices
    QString currency = QStringLiteral("CZK");

    friend bool operator==(const TariffSettings&, const TariffSettings&) = default;
};

struct PlanSettings {
    double strengthMpa = 0;  // the strength the plan must reach (not [strength]'s target_mpa)
    QDateTime by;            // the deadline, with its offset
    PlanMode mode = PlanMode::Off;
    std::optional<QString> forecast;  // absolute: a CSV time,ambient_c of the site's air
    double maxHeatingPerHour = 10;    // °C the concrete may gain in an hour
    std::optional<TariffSettings> tariff;
    std::optional<double> maxPowerKw;  // the mean power an hour may draw, for a shared supply
    // An outdoor thermometer's readings and a forecast of the air, through the pour's broker.
    std::optional<QString> airTopic;
    QString airKey = QStringLiteral("temperature");  // where in its JSON: "temperature", "a.b"
    std::optional<QString> forecastTopic;

    friend bool operator==(const PlanSettings&, const PlanSettings&) = default;
};

// [element], [heater] and [cement]: what the pour is, so that the planner can foresee how it warms
// and cools before its record says. The heat each facing lets through and each cement gives are
// the planner's (plan/pour_prior).
enum class ElementShape { Slab, Wall };
// A slab's top and a wall's faces are under the cover; a slab's underside and a wall's faces
// against the formwork.
enum class Cover { None, Foil, Blanket, Insulation };
enum class Formwork { None, Steel, Plywood, Insulated, Ground };
struct ElementSettings {
    ElementShape shape = ElementShape::Slab;
    double thicknessM = 0;
    std::optional<double> areaM2;    // a slab's plan, one face of a wall
    std::optional<double> volumeM3;  // instead of the area
    Cover cover = Cover::None;
    Formwork formwork = Formwork::Plywood;

    // The concrete's volume, m³.
    double Volume() const { return volumeM3 ? *volumeM3 : thicknessM * areaM2.value_or(0); }
    // One face's area, m².
    double FaceArea() const { return areaM2 ? *areaM2 : *volumeM3 / thicknessM; }

    friend bool operator==(const ElementSettings&, const ElementSettings&) = default;
};

struct HeaterSettings {
    std::optional<double> powerKw;   // at full power
    std::optional<double> currentA;  // at full power, at [pour] voltage_v

    friend bool operator==(const HeaterSettings&, const HeaterSettings&) = default;
};

// A cement by EN 197-1's notation: its main type (CEM I to V) and strength class, and whether it
// gains its early strength fast (R) or normally (N).
struct CementSettings {
    int type = 1;                 // 1 to 5: CEM I to CEM V
    double strengthClass = 42.5;  // 32.5, 42.5 or 52.5
    bool rapid = false;
    double contentKgM3 = 0;

    friend bool operator==(const CementSettings&, const CementSettings&) = default;
};

// The heating's supply, in V, for the estimate of its energy.
inline constexpr double DefaultVoltage = 230;

// The window's language: Czech, as it has always been, unless English is asked for.
enum class WindowLanguage { Czech, English };
// "cs" or "en"; none for anything else.
std::optional<WindowLanguage> WindowLanguageNamed(const QString& name);

struct Pour {
    // Goes into file names and broker topics: ASCII letters, digits, '-' and '_'.
    QString name;
    QString site;
    QString element;
    std::optional<QDateTime> placed;
    double voltage = DefaultVoltage;
    // [pour] language: the window's; the monitor takes the key and pays it no heed.
    std::optional<WindowLanguage> language;
    PourLimits limits;
    MaturitySettings maturity;
    std::optional<StrengthSettings> strength;  // [strength]: the mix's calibration
    // [monitor]
    std::optional<QString> port;  // else the first FTDI converter
    std::chrono::seconds period{60};
    std::optional<QString> record;  // absolute: a relative path is taken from the file's folder
    std::optional<BrokerSettings> broker;  // [mqtt]; its url is required there
    RemoteSettings remote;
    std::optional<PlanSettings> plan;      // [plan]: needs [strength]
    std::optional<ElementSettings> body;   // [element]
    std::optional<HeaterSettings> heater;  // [heater]
    std::optional<CementSettings> cement;  // [cement]
};

inline constexpr std::chrono::seconds ShortestPeriod{5};
inline constexpr std::chrono::seconds LongestPeriod{3600};

bool IsPourName(const QString& name);
// Why `url` is no broker's address, or nothing: mqtt:// or mqtts://, a host, perhaps a port.
std::optional<QString> BrokerUrlFault(const QString& url);
// Why `prefix` cannot begin a topic, or nothing: one or more levels without wildcards.
std::optional<QString> TopicPrefixFault(const QString& prefix);
// This computer's host name made a pour name: the name of a pour without a file.
QString DefaultPourName();

// The pour the file at `path` describes, or one line that names the file, the line and the key
// that are wrong ("pour.toml:7: [limits] min_concrete_c: a number is needed, not a string").
std::variant<Pour, QString> ReadPourFile(const QString& path);
// The pour a command line gives: the pour file's when there is one, else the defaults, with
// `name` over its name and `brokerUrl` over its broker's; or the one line that says what is
// wrong.
std::variant<Pour, QString> CommandLinePour(const std::optional<QString>& pourFile,
                                            const std::optional<QString>& name,
                                            const std::optional<QString>& brokerUrl = {});
// The same for a file's text; `path` names it in the error and anchors its relative paths.
std::variant<Pour, QString> ParsePour(std::string_view text, const QString& path);
