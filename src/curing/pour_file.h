// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>
#include <variant>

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

struct PlanSettings {
    double strengthMpa = 0;  // the strength the plan must reach (not [strength]'s target_mpa)
    QDateTime by;            // the deadline, with its offset
    PlanMode mode = PlanMode::Off;
    std::optional<QString> forecast;  // absolute: a CSV time,ambient_c of the site's air
    double maxHeatingPerHour = 10;    // °C the concrete may gain in an hour

    friend bool operator==(const PlanSettings&, const PlanSettings&) = default;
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
    std::optional<PlanSettings> plan;  // [plan]: needs [strength]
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
