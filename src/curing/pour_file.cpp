// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/pour_file.h"

#include "curing/settings_file.h"

#include <toml++/toml.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QSysInfo>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace {

// No settings file comes near this; a bigger file is something else.
constexpr qint64 LargestFile = 1 << 20;
// Counted in UTF-16 units. IsPourName holds names to it and DefaultPourName cuts the host name to
// it, so both must use the same constant.
constexpr qsizetype LongestName = 64;
constexpr qsizetype LongestText = 200;

// Each phrase carries its article, because WrongType puts it straight after "not": a string where
// a number belongs reads "a number is needed, not a string".
QString TypeName(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string:
            return QStringLiteral("a string");
        case toml::node_type::integer:
            return QStringLiteral("a whole number");
        case toml::node_type::floating_point:
            return QStringLiteral("a number");
        case toml::node_type::boolean:
            return QStringLiteral("true or false");
        case toml::node_type::date:
            return QStringLiteral("a date");
        case toml::node_type::time:
            return QStringLiteral("a time");
        case toml::node_type::date_time:
            return QStringLiteral("a date and time");
        case toml::node_type::array:
            return QStringLiteral("an array");
        case toml::node_type::table:
            return QStringLiteral("a table");
        case toml::node_type::none:
            break;
    }
    return QStringLiteral("nothing");
}

// The length is passed on because a string_view need not end in a NUL, and a NUL inside the text,
// which TOML can write as an escape, is kept for the handlers to find.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What one key's value becomes, or why it cannot; the key's handler stores it in the pour.
using Handler = std::function<std::optional<QString>(const toml::node&, Pour&)>;

std::optional<QString> WrongType(const toml::node& node, const QString& needed) {
    return QStringLiteral("%1 is needed, not %2").arg(needed, TypeName(node));
}

// A number within its range, stored by `store`.
Handler Number(double lowest, double highest, std::function<void(Pour&, double)> store) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_number()) return WrongType(node, QStringLiteral("a number"));
        // A number that cannot be given as a double becomes NAN and is refused together with the
        // infinities and NaN, which TOML allows as values. The comparisons alone would let NaN
        // through, since each is false for it. Both ends of the range are accepted.
        const double value = node.value<double>().value_or(NAN);
        if (!std::isfinite(value) || value < lowest || value > highest)
            return QStringLiteral("%1 is out of range (%2 to %3)")
                .arg(value)
                .arg(lowest)
                .arg(highest);
        store(pour, value);
        return std::nullopt;
    };
}

Handler Temperature(double PourLimits::*field, double lowest, double highest) {
    return Number(lowest, highest,
                  [field](Pour& pour, double value) { pour.limits.*field = value; });
}

// Creates the settings at the first key that needs them, so their presence in the pour means that
// a key of [strength] was read. A header with no keys leaves them unset, and Check then treats the
// table as absent. Broker, Plan, Body, Heater and Cement work alike.
StrengthSettings& Strength(Pour& pour) {
    if (!pour.strength) pour.strength.emplace();
    return *pour.strength;
}

std::optional<QString> Basis(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const std::string_view basis = node.value<std::string_view>().value_or("");
    if (basis == "ttf")
        Strength(pour).basis = MaturityBasis::TemperatureTimeFactor;
    else if (basis == "equivalent_age")
        Strength(pour).basis = MaturityBasis::EquivalentAge;
    else
        return QStringLiteral("\"%1\" is neither \"ttf\" nor \"equivalent_age\"").arg(Text(basis));
    return std::nullopt;
}

// A plan's target that the calibration cannot vouch for: more than its curve gives in 28 days at
// the reference temperature. Heating cannot be planned towards it.
std::optional<QString> BeyondCalibration(const Pour& pour) {
    // Needs pour.plan and pour.strength to be set, which Check makes sure of first. Points that
    // give no curve are passed over here, for Check refuses an empty list further down.
    const std::optional<StrengthCurve> curve = StrengthCurve::Fit(pour.strength->points);
    if (!curve) return std::nullopt;
    constexpr double Hours = 28 * 24;
    // With a datum of -10 °C and a reference of 20 °C, 672 h give 672 * 30 = 20160 °C·h; an
    // equivalent age is simply the 672 h. A reference at or below the datum gives 0, for which the
    // curve has no strength, so each target is then refused.
    const double maturity =
        pour.strength->basis == MaturityBasis::TemperatureTimeFactor
            ? Hours * std::max(0.0, pour.maturity.reference - pour.maturity.datum)
            : Hours;
    // Points (1000, 10) and (10000, 30) give 10 + 20 * log10(20.16), about 36.1 MPa, at 20160
    // °C·h: a target of 36 passes and one of 37 is refused.
    const double reachable = curve->At(maturity).mpa.value_or(0);
    if (pour.plan->strengthMpa <= reachable) return std::nullopt;
    return QStringLiteral(
               "[plan] strength_mpa: %1 MPa is more than the calibration gives in 28 "
               "days at %2 °C (%3 MPa; its last point is %4 MPa)")
        .arg(pour.plan->strengthMpa)
        .arg(pour.maturity.reference)
        .arg(reachable, 0, 'f', 1)
        .arg(curve->Largest().strength);
}

std::optional<QString> Points(const toml::node& node, Pour& pour) {
    const toml::array* points = node.as_array();
    if (!points) return WrongType(node, QStringLiteral("an array of [maturity, MPa] pairs"));
    std::vector<CalibrationPoint> read;
    for (const toml::node& point : *points) {
        const toml::array* pair = point.as_array();
        // The size is tested before the elements are read, as the indexing needs both to exist.
        // Points that passed are already in `read`, so its size plus 1 is the number of this one,
        // counted from 1.
        if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number())
            return QStringLiteral("point %1 is not a pair of numbers [maturity, MPa]")
                .arg(read.size() + 1);
        const double maturity = (*pair)[0].value<double>().value_or(NAN);
        const double strength = (*pair)[1].value<double>().value_or(NAN);
        // StrengthCurve::Fit leaves out a maturity of 0 or below without a word; refusing it here
        // tells the user which point is wrong.
        if (!std::isfinite(maturity) || maturity <= 0 || maturity > 1e6)
            return QStringLiteral("point %1: a maturity above 0 is needed, not %2")
                .arg(read.size() + 1)
                .arg(maturity);
        if (!std::isfinite(strength) || strength < 0 || strength > 200)
            return QStringLiteral("point %1: %2 MPa is out of range (0 to 200)")
                .arg(read.size() + 1)
                .arg(strength);
        read.push_back({maturity, strength});
    }
    // A lab's cubes grow stronger with maturity: a point weaker than one of less maturity is a
    // slip in the file, which a fitted curve would smooth over unseen.
    std::vector<CalibrationPoint> ordered = read;
    // Sorts the copy, so the pour keeps the points in the order of the file.
    std::ranges::sort(ordered, {}, &CalibrationPoint::maturity);
    // Neighbours at one maturity may differ in strength, as repeated tests do. Points of 10, 18
    // and 15 MPa at 100, 200 and 300 are refused at the last pair, since 15 is below 18; equal
    // strengths pass here.
    for (std::size_t i = 1; i < ordered.size(); ++i)
        if (ordered[i].maturity > ordered[i - 1].maturity &&
            ordered[i].strength < ordered[i - 1].strength)
            return QStringLiteral(
                       "the strength must grow with the maturity; %1 MPa at %2 is less than %3 "
                       "MPa at %4")
                .arg(ordered[i].strength)
                .arg(ordered[i].maturity)
                .arg(ordered[i - 1].strength)
                .arg(ordered[i - 1].maturity);
    const std::optional<StrengthCurve> curve = StrengthCurve::Fit(read);
    if (!curve) return QStringLiteral("at least two points of different maturities are needed");
    // Reached when the strengths stay level: 10 MPa at both 100 and 200 passes the loop but gives
    // a slope of 0, and StrengthCurve::MaturityFor finds no maturity on such a curve.
    if (curve->b() <= 0)
        return QStringLiteral(
            "the strength must grow with the maturity; these points give a "
            "curve that does not");
    Strength(pour).points = std::move(read);
    return std::nullopt;
}

Handler FreeText(QString Pour::*field) {
    // An empty text is accepted here, unlike in ReadPath and BrokerText. The member is chosen when
    // the map of keys is built and the pour is given at each call, so one handler can fill
    // different pours.
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
        const QString text = Text(node.value<std::string_view>().value_or(""));
        if (text.size() > LongestText)
            return QStringLiteral("is longer than %1 characters").arg(LongestText);
        // The control category takes in tabs and line breaks as well as NUL, so an accepted text
        // has none of them.
        for (const QChar character : text)
            if (character.category() == QChar::Other_Control)
                return QStringLiteral("holds a control character");
        pour.*field = text;
        return std::nullopt;
    };
}

// A path in the file; a relative one is taken from the file's folder.
std::optional<QString> ReadPath(const toml::node& node, const QString& folder,
                                std::optional<QString>& into) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString text = Text(node.value<std::string_view>().value_or(""));
    if (text.isEmpty()) return QStringLiteral("is empty");
    if (text.contains(QChar(0))) return QStringLiteral("holds a NUL character");
    // An absolute path is kept, a relative one is joined to the folder, and cleanPath folds the
    // dots: "../logs/a.csv" in /srv/pours becomes /srv/logs/a.csv. Whether the file exists is not
    // looked at, and a refusal above leaves `into` as it was.
    into = QDir::cleanPath(QDir(folder).absoluteFilePath(text));
    return std::nullopt;
}

Handler Path(std::optional<QString> Pour::*field, const QString& folder) {
    // The folder is captured as a copy, since the handler can outlive the string it was given.
    return [=](const toml::node& node, Pour& pour) {
        return ReadPath(node, folder, pour.*field);
    };
}

std::optional<QString> Name(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString name = Text(node.value<std::string_view>().value_or(""));
    if (!IsPourName(name))
        return QStringLiteral(
                   "\"%1\" is not a pour name: 1 to %2 of the letters A to Z, a to z, "
                   "the digits, '-' and '_'")
            .arg(name)
            .arg(LongestName);
    pour.name = name;
    return std::nullopt;
}

// A moment of the file, which gives its offset: a time without one would be read in whatever
// zone the computer that reads it is set to, and the plan, the report and the office would each
// place the pour differently.
std::optional<QDateTime> Moment(const toml::node& node, const QString& expected,
                                std::optional<QString>& wrong) {
    const auto* moment = node.as_date_time();
    if (!moment || !moment->get().offset) {
        // Without an offset the type itself is right, so WrongType would say that a date and time
        // is needed, not a date and time; this case gets its own words.
        wrong = node.is_date_time()
                    ? QStringLiteral("a date and time with its offset is needed, not one without")
                    : WrongType(node, expected);
        return std::nullopt;
    }
    const toml::date_time& value = moment->get();
    const QDate date(value.date.year, value.date.month, value.date.day);
    // QTime counts milliseconds, so finer digits are cut off: 1,999,999 ns becomes 1 ms.
    const QTime time(value.time.hour, value.time.minute, value.time.second,
                     static_cast<int>(value.time.nanosecond / 1'000'000));
    // The offset comes in minutes and QTimeZone takes seconds: +02:00 is 120 and becomes 7200. The
    // moment keeps the offset it was written with rather than being turned into UTC.
    const QDateTime read(date, time, QTimeZone(value.offset->minutes * 60));
    if (!read.isValid()) wrong = QStringLiteral("is no moment");
    return read.isValid() ? std::optional(read) : std::nullopt;
}

std::optional<QString> Placed(const toml::node& node, Pour& pour) {
    std::optional<QString> wrong;
    pour.placed = Moment(node, QStringLiteral("a date and time"), wrong);
    return wrong;
}

BrokerSettings& Broker(Pour& pour) {
    if (!pour.broker) pour.broker.emplace();
    return *pour.broker;
}

std::optional<QString> Url(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString url = Text(node.value<std::string_view>().value_or(""));
    // An address that passes is not empty, because the fault test wants a scheme and a host; Check
    // and ReadBrokerTable rely on that when they read an empty url as one not given.
    if (const auto fault = BrokerUrlFault(url)) return fault;
    Broker(pour).url = url;
    return std::nullopt;
}

Handler BrokerText(std::optional<QString> BrokerSettings::*field) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
        const QString text = Text(node.value<std::string_view>().value_or(""));
        // A key that is present must say something: to have no user, the key is left out, and the
        // optional is then not touched.
        if (text.isEmpty()) return QStringLiteral("is empty");
        Broker(pour).*field = text;
        return std::nullopt;
    };
}

Handler BrokerPath(std::optional<QString> BrokerSettings::*field, const QString& folder) {
    return [=](const toml::node& node, Pour& pour) {
        return ReadPath(node, folder, Broker(pour).*field);
    };
}

Handler Prefix(QString BrokerSettings::*field) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
        const QString prefix = Text(node.value<std::string_view>().value_or(""));
        // Both prefixes of [mqtt] come through here, so they are held to the same rules for topic
        // levels.
        if (const auto fault = TopicPrefixFault(prefix)) return fault;
        Broker(pour).*field = prefix;
        return std::nullopt;
    };
}

// true or false, stored by `store`.
Handler Flag(std::function<void(Pour&, bool)> store) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_boolean()) return WrongType(node, QStringLiteral("true or false"));
        store(pour, node.value<bool>().value_or(false));
        return std::nullopt;
    };
}

// A whole number of seconds within its range, stored by `store`.
Handler Seconds(std::chrono::seconds lowest, std::chrono::seconds highest,
                std::function<void(Pour&, std::chrono::seconds)> store) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        // A floating value is refused, even 60.0, because the value is stored as whole seconds.
        // Both ends of the range are accepted.
        if (!node.is_integer()) return WrongType(node, QStringLiteral("a whole number of seconds"));
        const std::int64_t seconds = node.value<std::int64_t>().value_or(0);
        if (seconds < lowest.count() || seconds > highest.count())
            return QStringLiteral("%1 s is out of range (%2 to %3 s)")
                .arg(seconds)
                .arg(lowest.count())
                .arg(highest.count());
        store(pour, std::chrono::seconds(seconds));
        return std::nullopt;
    };
}

PlanSettings& Plan(Pour& pour) {
    if (!pour.plan) pour.plan.emplace();
    return *pour.plan;
}

std::optional<QString> Deadline(const toml::node& node, Pour& pour) {
    std::optional<QString> wrong;
    const std::optional<QDateTime> by =
        Moment(node, QStringLiteral("a date and time with its offset"), wrong);
    // Set only from a moment that was read; Check then tests isValid to find a plan without a
    // deadline.
    if (by) Plan(pour).by = *by;
    return wrong;
}

std::optional<QString> Mode(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const std::string_view mode = node.value<std::string_view>().value_or("");
    if (mode == "off")
        Plan(pour).mode = PlanMode::Off;
    else if (mode == "propose")
        Plan(pour).mode = PlanMode::Propose;
    else if (mode == "apply")
        Plan(pour).mode = PlanMode::Apply;
    else
        return QStringLiteral("\"%1\" is none of \"off\", \"propose\" and \"apply\"")
            .arg(Text(mode));
    return std::nullopt;
}

std::optional<QString> Language(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString name = Text(node.value<std::string_view>().value_or(""));
    pour.language = WindowLanguageNamed(name);
    if (!pour.language) return QStringLiteral("\"%1\" is neither \"cs\" nor \"en\"").arg(name);
    return std::nullopt;
}

Handler ForecastPath(const QString& folder) {
    return [=](const toml::node& node, Pour& pour) {
        return ReadPath(node, folder, Plan(pour).forecast);
    };
}

ElementSettings& Body(Pour& pour) {
    if (!pour.body) pour.body.emplace();
    return *pour.body;
}

HeaterSettings& Heater(Pour& pour) {
    if (!pour.heater) pour.heater.emplace();
    return *pour.heater;
}

CementSettings& Cement(Pour& pour) {
    if (!pour.cement) pour.cement.emplace();
    return *pour.cement;
}

// Goes through Plan, so a tariff brings the plan into being: a file with [plan.tariff] and no
// other key of [plan] is held to the plan's needs in Check, a strength and a deadline.
TariffSettings& Tariff(Pour& pour) {
    if (!Plan(pour).tariff) Plan(pour).tariff.emplace();
    return *Plan(pour).tariff;
}

// One of a few names, stored by `store` as what it names.
template <typename Value>
Handler Choice(std::vector<std::pair<std::string_view, Value>> names,
               std::function<void(Pour&, Value)> store) {
    // The names are held as views, which suits the string literals that KnownTables passes; a name
    // built at run time would have to outlive the handler.
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
        const std::string_view text = node.value<std::string_view>().value_or("");
        // Gathers the names passed over; when the loop ends without a match it holds each of them,
        // in the order given, for the message.
        QStringList known;
        for (const auto& [name, value] : names) {
            if (name == text) {
                store(pour, value);
                return std::nullopt;
            }
            known << QStringLiteral("\"%1\"").arg(Text(name));
        }
        return QStringLiteral("\"%1\" is none of %2").arg(Text(text), known.join(u", "));
    };
}

// "CEM I 42.5 R", "CEM II/B-S 32.5 N", "CEM III/A 42.5 N-LH": the main type and the strength
// class; the subtype and the additions do not change how much heat the planner expects enough to
// tell them apart.
std::optional<QString> CementClass(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString text = Text(node.value<std::string_view>().value_or("")).simplified();
    // Built once and kept between calls. Group 1 is the main type, group 4 the strength class with
    // a point or a comma, group 5 the letter after it; the groups for the subtype and the ending
    // are matched but not read.
    static const QRegularExpression notation(
        QStringLiteral(
            R"(^CEM\s*(I|II|III|IV|V)(/[ABC](-[A-Z]{1,2})?)?\s+(32[.,]5|42[.,]5|52[.,]5)\s*([NRL])?(-\s*[A-Z]{1,3})?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = notation.match(text);
    if (!match.hasMatch())
        return QStringLiteral(
                   "\"%1\" is no cement of EN 197-1 such as \"CEM I 42.5 R\" or "
                   "\"CEM III/A 32.5 N\"")
            .arg(text.left(LongestText));
    const QString type = match.captured(1).toUpper();
    CementSettings& cement = Cement(pour);
    // The pattern admits five types, so what is left after the four comparisons is V.
    cement.type = type == u"I" ? 1 : type == u"II" ? 2 : type == u"III" ? 3 : type == u"IV" ? 4 : 5;
    cement.strengthClass = match.captured(4).replace(u',', u'.').toDouble();
    // N, L and a missing letter count as not rapid.
    cement.rapid = match.captured(5).toUpper() == u"R";
    return std::nullopt;
}

// [[from, to], ...]: whole hours 0 to 24 of the local day, each span at least an hour.
Handler HourSpans(std::vector<std::pair<int, int>> TariffSettings::*field) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        const toml::array* spans = node.as_array();
        if (!spans) return WrongType(node, QStringLiteral("an array of [from, to] hours"));
        std::vector<std::pair<int, int>> read;
        for (const toml::node& span : *spans) {
            const toml::array* pair = span.as_array();
            if (!pair || pair->size() != 2 || !(*pair)[0].is_integer() || !(*pair)[1].is_integer())
                return QStringLiteral("span %1 is not a pair of whole hours [from, to]")
                    .arg(read.size() + 1);
            const auto from = (*pair)[0].value<std::int64_t>().value_or(-1);
            const auto to = (*pair)[1].value<std::int64_t>().value_or(-1);
            // The first hour may be greater than the second: [22, 6] passes, while [6, 6] does
            // not. 24 is taken only as the end, so [0, 24] gives the whole day.
            if (from < 0 || from > 23 || to < 0 || to > 24 || from == to)
                return QStringLiteral(
                           "span %1: [%2, %3] is no span of hours (from 0 to 23, to 0 to 24, "
                           "not the same)")
                    .arg(read.size() + 1)
                    .arg(from)
                    .arg(to);
            read.emplace_back(static_cast<int>(from), static_cast<int>(to));
        }
        // Replaces the member as a whole once each span has passed. An empty array is accepted and
        // leaves the list empty, which PriorRefusal reads as hours not given.
        Tariff(pour).*field = std::move(read);
        return std::nullopt;
    };
}

std::optional<QString> Currency(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString text = Text(node.value<std::string_view>().value_or(""));
    // Tests the form alone, three capital letters, and not whether such a currency exists.
    static const QRegularExpression code(QStringLiteral("^[A-Z]{3}$"));
    if (!code.match(text).hasMatch())
        return QStringLiteral("\"%1\" is no currency code such as \"CZK\" or \"EUR\"")
            .arg(text.left(LongestText));
    Tariff(pour).currency = text;
    return std::nullopt;
}

// A topic to subscribe to: no wildcards, no NUL, at most 200 bytes.
Handler Topic(std::optional<QString> PlanSettings::*field) {
    return [=](const toml::node& node, Pour& pour) -> std::optional<QString> {
        if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
        const QString topic = Text(node.value<std::string_view>().value_or(""));
        // Bytes of UTF-8 count, not characters: a topic of 150 letters that take two bytes each
        // has 300 and is refused.
        if (topic.isEmpty() || topic.toUtf8().size() > 200)
            return QStringLiteral("a topic of 1 to 200 bytes is needed");
        // A '+' or '#' would subscribe to many topics at once; NUL falls under the control
        // characters.
        for (const QChar character : topic)
            if (character == u'+' || character == u'#' ||
                character.category() == QChar::Other_Control)
                return QStringLiteral("holds a wildcard or a control character");
        Plan(pour).*field = topic;
        return std::nullopt;
    };
}

// Where in a sensor's JSON its temperature is: keys joined by '.'.
std::optional<QString> AirKey(const toml::node& node, Pour& pour) {
    if (!node.is_string()) return WrongType(node, QStringLiteral("a string"));
    const QString key = Text(node.value<std::string_view>().value_or(""));
    // Allows 1 to 8 keys of 1 to 64 characters each: "values.temperature" passes, while
    // "values..temperature" does not, as each key needs a character.
    static const QRegularExpression path(
        QStringLiteral("^[A-Za-z0-9_-]{1,64}(\\.[A-Za-z0-9_-]{1,64}){0,7}$"));
    if (!path.match(key).hasMatch())
        return QStringLiteral(
            "a key or keys joined by '.' (letters, digits, '_' and '-') is needed, such as "
            "\"temperature\"");
    Plan(pour).airKey = key;
    return std::nullopt;
}

// [plan.tariff], a table of its own keys within [plan].
Handler TariffTable(const QString& folder) {
    using TariffKeys = std::map<std::string, Handler, std::less<>>;
    // The handler built here does for the inner table what Check does for the outer ones: find
    // each key, run its handler, refuse the unknown.
    const TariffKeys keys{
        {"low_rate",
         Number(0, 1e4, [](Pour& pour, double value) { Tariff(pour).lowRate = value; })},
        {"high_rate",
         Number(0, 1e4, [](Pour& pour, double value) { Tariff(pour).highRate = value; })},
        {"low_hours", HourSpans(&TariffSettings::lowHours)},
        {"weekend_low_hours", HourSpans(&TariffSettings::weekendLowHours)},
        {"prices",
         [folder](const toml::node& node, Pour& pour) {
             return ReadPath(node, folder, Tariff(pour).prices);
         }},
        {"currency", Currency}};
    return [keys](const toml::node& node, Pour& pour) -> std::optional<QString> {
        const toml::table* table = node.as_table();
        if (!table) return WrongType(node, QStringLiteral("a table"));
        // Creates the tariff even when the table is empty, so that PriorRefusal can refuse one
        // with neither rates nor prices.
        Tariff(pour);
        for (const auto& [key, value] : *table) {
            const auto handler = keys.find(key.str());
            if (handler == keys.end())
                return QStringLiteral("%1: unknown key").arg(Text(key.str()));
            // Check puts its own prefix before this, giving "[plan] tariff: low_rate: a number is
            // needed, not a string", with the line of the tariff table.
            if (const auto wrong = handler->second(value, pour))
                return QStringLiteral("%1: %2").arg(Text(key.str()), *wrong);
        }
        return std::nullopt;
    };
}

using Keys = std::map<std::string, Handler, std::less<>>;
using Tables = std::map<std::string, Keys, std::less<>>;

// Maps each table and key that a pour file may hold to its handler. Check looks the file's keys up
// here, so a key without an entry is refused, and ReadBrokerTable takes its [mqtt] keys from the
// same map. Handlers run in the order in which toml++ walks a table, sorted by key rather than as
// written, so none may count on another having run. What tables need of each other belongs in
// Check and PriorRefusal, after the loops.
Tables KnownTables(const QString& folder) {
    return {
        {"pour",
         {{"name", Name},
          {"site", FreeText(&Pour::site)},
          {"element", FreeText(&Pour::element)},
          {"placed", Placed},
          {"language", Language},
          {"voltage_v", Number(1, 1000, [](Pour& pour, double value) { pour.voltage = value; })}}},
        {"maturity",
         {{"datum_c",
           Number(-50, 50, [](Pour& pour, double value) { pour.maturity.datum = value; })},
          {"reference_c",
           Number(0, 50, [](Pour& pour, double value) { pour.maturity.reference = value; })},
          {"activation_energy_kj_mol",
           Number(10, 100,
                  [](Pour& pour, double value) { pour.maturity.activationEnergy = value; })}}},
        {"strength",
         {{"basis", Basis},
          {"points", Points},
          {"target_mpa",
           Number(0.1, 200, [](Pour& pour, double value) { Strength(pour).targetMpa = value; })},
          {"strip_mpa",
           Number(0.1, 200, [](Pour& pour, double value) { Strength(pour).stripMpa = value; })}}},
        {"limits",
         {{"min_concrete_c", Temperature(&PourLimits::minConcrete, -30, 50)},
          {"max_concrete_c", Temperature(&PourLimits::maxConcrete, 0, 100)},
          {"max_cooling_c_per_h", Temperature(&PourLimits::maxCoolingPerHour, 0.1, 50)}}},
        {"monitor",
         {{"port", Path(&Pour::port, folder)},
          {"period_s", Seconds(ShortestPeriod, LongestPeriod,
                               [](Pour& pour, std::chrono::seconds s) { pour.period = s; })},
          {"record", Path(&Pour::record, folder)}}},
        {"mqtt",
         {{"url", Url},
          {"user", BrokerText(&BrokerSettings::user)},
          {"password_file", BrokerPath(&BrokerSettings::passwordFile, folder)},
          {"ca_file", BrokerPath(&BrokerSettings::caFile, folder)},
          {"cert_file", BrokerPath(&BrokerSettings::certFile, folder)},
          {"key_file", BrokerPath(&BrokerSettings::keyFile, folder)},
          {"topic_prefix", Prefix(&BrokerSettings::topicPrefix)},
          {"discovery_prefix", Prefix(&BrokerSettings::discoveryPrefix)},
          {"allow_plain_password",
           Flag([](Pour& pour, bool allow) { Broker(pour).allowPlainPassword = allow; })}}},
        {"remote",
         {{"enabled", Flag([](Pour& pour, bool enabled) { pour.remote.enabled = enabled; })},
          {"max_age_s",
           Seconds(ShortestCommandAge, LongestCommandAge,
                   [](Pour& pour, std::chrono::seconds s) { pour.remote.maxAge = s; })}}},
        {"plan",
         {{"strength_mpa",
           Number(0.1, 200, [](Pour& pour, double value) { Plan(pour).strengthMpa = value; })},
          {"by", Deadline},
          {"mode", Mode},
          {"forecast", ForecastPath(folder)},
          {"max_heating_c_per_h",
           Number(0.5, 50, [](Pour& pour, double value) { Plan(pour).maxHeatingPerHour = value; })},
          {"max_power_kw",
           Number(0.1, 1000, [](Pour& pour, double value) { Plan(pour).maxPowerKw = value; })},
          {"tariff", TariffTable(folder)},
          {"air_topic", Topic(&PlanSettings::airTopic)},
          {"air_key", AirKey},
          {"forecast_topic", Topic(&PlanSettings::forecastTopic)}}},
        {"element",
         {{"shape",
           Choice<ElementShape>({{"slab", ElementShape::Slab}, {"wall", ElementShape::Wall}},
                                [](Pour& pour, ElementShape shape) { Body(pour).shape = shape; })},
          {"thickness_m",
           Number(0.03, 10, [](Pour& pour, double value) { Body(pour).thicknessM = value; })},
          {"area_m2",
           Number(0.1, 1e5, [](Pour& pour, double value) { Body(pour).areaM2 = value; })},
          {"volume_m3",
           Number(0.01, 1e4, [](Pour& pour, double value) { Body(pour).volumeM3 = value; })},
          {"cover", Choice<Cover>({{"none", Cover::None},
                                   {"foil", Cover::Foil},
                                   {"blanket", Cover::Blanket},
                                   {"insulation", Cover::Insulation}},
                                  [](Pour& pour, Cover cover) { Body(pour).cover = cover; })},
          {"formwork", Choice<Formwork>({{"none", Formwork::None},
                                         {"steel", Formwork::Steel},
                                         {"plywood", Formwork::Plywood},
                                         {"insulated", Formwork::Insulated},
                                         {"ground", Formwork::Ground}},
                                        [](Pour& pour, Formwork formwork) {
                                            Body(pour).formwork = formwork;
                                        })}}},
        {"heater",
         {{"power_kw",
           Number(0.05, 500, [](Pour& pour, double value) { Heater(pour).powerKw = value; })},
          {"current_a",
           Number(0.5, 1000, [](Pour& pour, double value) { Heater(pour).currentA = value; })}}},
        {"cement",
         {{"class", CementClass},
          {"content_kg_m3",
           Number(100, 700, [](Pour& pour, double value) { Cement(pour).contentKgM3 = value; })}}},
    };
}

std::uint32_t LineOf(const toml::node& node) {
    return node.source().begin.line;
}

// What the tables that describe the pour and its tariff need of each other.
std::optional<TableRefusal> PriorRefusal(const toml::table& file, const Pour& pour) {
    const auto at = [&file](std::string_view path, std::string_view table) {
        const toml::node* node = file.at_path(path).node();
        if (!node) node = file.at_path(table).node();
        return node ? LineOf(*node) : 1U;
    };
    if (pour.body) {
        // Number takes a thickness from 0.03 up, so 0 can only mean that the key was not given.
        // The cement's content, from 100, its class, from 32.5, and the plan's strength, from 0.1,
        // are read the same way.
        if (pour.body->thicknessM == 0)
            return TableRefusal{at("element.thickness_m", "element"),
                                QStringLiteral("[element] thickness_m: the element's thickness "
                                               "is needed")};
        // Equal when both are given or neither is, the two cases to refuse. The heater's power and
        // current are tested alike.
        if (pour.body->areaM2.has_value() == pour.body->volumeM3.has_value())
            return TableRefusal{at("element.volume_m3", "element"),
                                QStringLiteral("[element]: either area_m2 or volume_m3 is needed, "
                                               "not both")};
    }
    if (pour.heater && pour.heater->powerKw.has_value() == pour.heater->currentA.has_value())
        return TableRefusal{at("heater.current_a", "heater"),
                            QStringLiteral("[heater]: either power_kw or current_a is needed, "
                                           "not both")};
    if (pour.cement && pour.cement->contentKgM3 == 0)
        return TableRefusal{at("cement.content_kg_m3", "cement"),
                            QStringLiteral("[cement] content_kg_m3: the cement in a cubic metre "
                                           "is needed")};
    if (pour.cement && pour.cement->strengthClass == 0)
        return TableRefusal{at("cement.class", "cement"),
                            QStringLiteral("[cement] class: the cement's class is needed")};
    if (pour.plan && pour.plan->tariff) {
        const TariffSettings& tariff = *pour.plan->tariff;
        // One rate or one list of hours is enough, weekend hours included, so a file with a lone
        // low_rate is told below which keys are needed with it.
        const bool rates = tariff.lowRate || tariff.highRate || !tariff.lowHours.empty() ||
                           !tariff.weekendLowHours.empty();
        // Refuses both kinds together and neither: with a file of prices `rates` must be false,
        // without one it must be true. A tariff with just a currency is refused as well.
        if (rates == tariff.prices.has_value())
            return TableRefusal{at("plan.tariff.prices", "plan.tariff"),
                                QStringLiteral("[plan.tariff]: either two rates with their hours "
                                               "or a file of prices is needed, not both")};
        // Weekend hours may be left out, the other three may not.
        if (rates && (!tariff.lowRate || !tariff.highRate || tariff.lowHours.empty()))
            return TableRefusal{at("plan.tariff.low_hours", "plan.tariff"),
                                QStringLiteral("[plan.tariff]: low_rate, high_rate and low_hours "
                                               "are needed")};
    }
    // Here the second path is the other topic, not a table: whichever of the two the file has
    // gives the line, with air_topic first.
    if (pour.plan && (pour.plan->airTopic || pour.plan->forecastTopic) && !pour.broker)
        return TableRefusal{at("plan.air_topic", "plan.forecast_topic"),
                            QStringLiteral("[plan]: the air comes through the broker: [mqtt] url "
                                           "is needed")};
    return std::nullopt;
}

// Fills `pour` from the file and returns the first refusal it meets. Each key is read on its own
// first, then what the tables need of each other is tested, since that needs the finished pour. On
// a refusal `pour` may be half filled, so ParsePour and ReadPourFile drop it and return the reason
// alone.
std::optional<TableRefusal> Check(const toml::table& file, const QString& folder, Pour& pour) {
    const Tables known = KnownTables(folder);
    for (const auto& [tableKey, tableNode] : file) {
        const auto table = known.find(tableKey.str());
        // A known name must also be a table: `plan = 3` is refused as a key outside a table, and
        // so is an array of tables.
        if (table == known.end() || !tableNode.is_table()) {
            const bool isTable = tableNode.is_table();
            return TableRefusal{
                tableKey.source().begin.line,
                isTable
                    ? QStringLiteral("unknown table [%1]").arg(Text(tableKey.str()))
                    : QStringLiteral("%1: unknown key outside a table").arg(Text(tableKey.str()))};
        }
        for (const auto& [key, node] : *tableNode.as_table()) {
            const QString name =
                QStringLiteral("[%1] %2").arg(Text(tableKey.str()), Text(key.str()));
            const auto handler = table->second.find(key.str());
            if (handler == table->second.end())
                return TableRefusal{key.source().begin.line,
                                    name + QStringLiteral(": unknown key")};
            if (const auto wrong = handler->second(node, pour))
                return TableRefusal{LineOf(node), name + QStringLiteral(": ") + *wrong};
        }
    }
    // The settings exist because some other key of [mqtt] was read, but no address came with them.
    if (pour.broker && pour.broker->url.isEmpty()) {
        const toml::node* table = file.get("mqtt");
        return TableRefusal{table ? LineOf(*table) : 1,
                            QStringLiteral("[mqtt] url: the broker's address is needed")};
    }
    if (pour.remote.enabled && !pour.broker) {
        const toml::node* enabled = file.at_path("remote.enabled").node();
        return TableRefusal{enabled ? LineOf(*enabled) : 1,
                            QStringLiteral("[remote] enabled: commands come through the broker: "
                                           "[mqtt] url is needed")};
    }
    if (const std::optional<TableRefusal> refusal = PriorRefusal(file, pour)) return refusal;
    if (pour.plan) {
        const toml::node* table = file.get("plan");
        const std::uint32_t line = table ? LineOf(*table) : 1;
        if (pour.plan->strengthMpa == 0)
            return TableRefusal{line,
                                QStringLiteral("[plan] strength_mpa: the strength to reach is "
                                               "needed")};
        if (!pour.plan->by.isValid())
            return TableRefusal{line, QStringLiteral("[plan] by: the deadline is needed")};
        // Must come before BeyondCalibration, which reads pour.strength without testing it.
        if (!pour.strength)
            return TableRefusal{line, QStringLiteral("[plan]: the mix's calibration is needed: "
                                                     "[strength] points")};
        if (const std::optional<QString> beyond = BeyondCalibration(pour)) {
            const toml::node* strength = file.at_path("plan.strength_mpa").node();
            return TableRefusal{strength ? LineOf(*strength) : line, *beyond};
        }
        // Moments compare as points in time, whatever their offsets: 08:00+02:00 and 06:00Z are
        // the same, so a deadline equal to the placing in this way is refused. Without a placing
        // time there is nothing to compare.
        if (pour.placed && pour.plan->by <= *pour.placed) {
            const toml::node* by = file.at_path("plan.by").node();
            return TableRefusal{
                by ? LineOf(*by) : line,
                QStringLiteral("[plan] by: the deadline is not after [pour] placed")};
        }
    }
    // Some key of [strength] was read, but no points. The calibration is needed with or without a
    // plan, and BeyondCalibration lets an empty list through to this test.
    if (pour.strength && pour.strength->points.empty()) {
        const toml::node* table = file.get("strength");
        return TableRefusal{
            table ? LineOf(*table) : 1,
            QStringLiteral("[strength] points: the calibration's points are needed")};
    }
    // Tested even without [limits], as a key left out keeps its default. With a minimum of 5 °C, a
    // maximum of 6 is refused, 5 + 2 being more than 6, and 7 passes.
    if (pour.limits.minConcrete + 2 > pour.limits.maxConcrete) {
        const toml::node* max = file.at_path("limits.max_concrete_c").node();
        const toml::node* min = file.at_path("limits.min_concrete_c").node();
        const toml::node* at = max ? max : min;
        return TableRefusal{
            at ? LineOf(*at) : 1,
            QStringLiteral("[limits] max_concrete_c: %1 must be at least 2 °C above "
                           "min_concrete_c (%2)")
                .arg(pour.limits.maxConcrete)
                .arg(pour.limits.minConcrete)};
    }
    return std::nullopt;
}

}  // namespace

// All or nothing: one item that is no string, is empty or takes more than 200 bytes of UTF-8 makes
// the whole list fail, while an empty array gives an empty list. No reason is returned, so the
// wording of a refusal is left to the caller.
std::optional<QStringList> NameList(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (!array) return std::nullopt;
    QStringList names;
    for (const toml::node& item : *array) {
        const auto text = item.value<std::string_view>();
        if (!text || text->empty() || text->size() > 200) return std::nullopt;
        names << QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    }
    return names;
}

// Reads an [mqtt] table on its own, with the same handlers as a pour file. It fills a scratch pour
// that starts from `settings`, so keys the table leaves out keep the values the caller set, and
// copies the result back only when each key has passed; after a refusal `settings` is unchanged.
std::optional<TableRefusal> ReadBrokerTable(const toml::table& mqtt, const QString& folder,
                                            BrokerSettings& settings) {
    // A copy is needed: at gives a reference into a map that is gone at the end of the statement.
    const Keys keys = KnownTables(folder).at("mqtt");
    Pour pour;
    pour.broker = settings;
    for (const auto& [key, node] : mqtt) {
        const QString name = QStringLiteral("[mqtt] %1").arg(Text(key.str()));
        const auto handler = keys.find(key.str());
        if (handler == keys.end())
            return TableRefusal{key.source().begin.line, name + QStringLiteral(": unknown key")};
        if (const auto wrong = handler->second(node, pour))
            return TableRefusal{LineOf(node), name + QStringLiteral(": ") + *wrong};
    }
    // An address already in `settings` satisfies this, even if the table gives none.
    if (pour.broker->url.isEmpty())
        return TableRefusal{LineOf(mqtt),
                            QStringLiteral("[mqtt] url: the broker's address is needed")};
    settings = *pour.broker;
    return std::nullopt;
}

std::optional<WindowLanguage> WindowLanguageNamed(const QString& name) {
    if (name == u"cs") return WindowLanguage::Czech;
    if (name == u"en") return WindowLanguage::English;
    return std::nullopt;
}

// Tests the form in steps, whose order decides which message a doubly wrong address gets: first
// that it parses with one of the two schemes, then host, port, user and the rest. Nothing is
// resolved or connected to.
std::optional<QString> BrokerUrlFault(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    if (!parsed.isValid() || (scheme != u"mqtt" && scheme != u"mqtts"))
        return QStringLiteral("\"%1\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(url);
    if (parsed.host().isEmpty()) return QStringLiteral("\"%1\" names no host").arg(url);
    // QUrl takes port 0, which no broker listens on and which libmosquitto would try forever.
    if (const int port = parsed.port(); port != -1 && (port < 1 || port > 65535))
        return QStringLiteral("\"%1\" names port %2: a port is 1 to 65535").arg(url).arg(port);
    // The message shows the address without its user part, so that a password written there is not
    // repeated in it.
    if (!parsed.userInfo().isEmpty())
        return QStringLiteral("\"%1\" holds a user: give it as user, and the password in a file")
            .arg(parsed.adjusted(QUrl::RemoveUserInfo).toString());
    // A lone '/' after the host or the port is accepted; a longer path, a query or a fragment is
    // refused.
    if ((!parsed.path().isEmpty() && parsed.path() != u"/") || parsed.hasQuery() ||
        parsed.hasFragment())
        return QStringLiteral("\"%1\" has more than a host and a port").arg(url);
    return std::nullopt;
}

std::optional<QString> TopicPrefixFault(const QString& prefix) {
    // split keeps empty parts, so an empty prefix, a '/' at either end and a double '/' each give
    // an empty level and are refused. "site/hall2" has two good levels.
    const QStringList levels = prefix.split(u'/');
    for (const QString& level : levels) {
        if (level.isEmpty() || level.contains(u'+') || level.contains(u'#') ||
            level.contains(QChar(0)) || level.startsWith(u'$'))
            return QStringLiteral(
                       "\"%1\" is no topic prefix: levels of one or more characters, "
                       "without '+', '#' or a leading '$'")
                .arg(prefix);
    }
    return std::nullopt;
}

bool IsPourName(const QString& name) {
    if (name.isEmpty() || name.size() > LongestName) return false;
    // Compares code units with the ASCII ranges instead of asking QChar::isLetter, which would
    // also take letters such as 'č'.
    return std::all_of(name.begin(), name.end(), [](QChar character) {
        const char16_t c = character.unicode();
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_';
    });
}

QString DefaultPourName() {
    // Cuts first and then replaces one character by one, so the result stays within the limit and
    // passes IsPourName: "mixer.hall 2" becomes "mixer-hall-2".
    QString name = QSysInfo::machineHostName().left(LongestName);
    for (QChar& character : name)
        if (!IsPourName(QString(character))) character = u'-';
    // A machine without a host name would give an empty name, which IsPourName refuses.
    return name.isEmpty() ? QStringLiteral("pour") : name;
}

// Parses the text and hands the table to `check`, which decides what the table must hold; this way
// different kinds of settings can share the parser and the "path:line: reason" form of a refusal.
// The path is used for messages and for the folder, and no file is opened here.
std::optional<QString> ParseSettings(std::string_view text, const QString& path,
                                     const SettingsCheck& check) {
    try {
        const toml::table file = toml::parse(text, path.toStdString());
        // The folder is made absolute here, so a path that ReadPath joins to it no longer depends
        // on the working directory.
        if (const auto refusal = check(file, QFileInfo(path).absolutePath()))
            return QStringLiteral("%1:%2: %3").arg(path).arg(refusal->line).arg(refusal->text);
    } catch (const toml::parse_error& error) {
        return QStringLiteral("%1:%2: %3")
            .arg(path)
            .arg(error.source().begin.line)
            .arg(Text(error.description()));
    }
    return std::nullopt;
}

std::optional<QString> ReadSettingsFile(const QString& path, const QString& kind,
                                        const SettingsCheck& check) {
    QFile file(path);
    if (QFileInfo(path).isDir()) return QStringLiteral("%1: is a folder").arg(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    // One byte more than the limit is enough to tell a file that is too big, without loading the
    // rest; a file of exactly 1,048,576 bytes passes.
    const QByteArray text = file.read(LargestFile + 1);
    // A failed read can still return bytes or an empty array, so the error is asked for before the
    // text is used.
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    if (text.size() > LargestFile)
        return QStringLiteral("%1: is larger than any %2 (over %3 bytes)")
            .arg(path, kind)
            .arg(LargestFile);
    // The view does not own the bytes; `text` lives until ParseSettings has returned.
    return ParseSettings(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                         path, check);
}

namespace {

// The pour a file holds, checked into `pour`.
SettingsCheck PourCheck(Pour& pour) {
    return [&pour](const toml::table& file, const QString& folder) {
        return Check(file, folder, pour);
    };
}

// The name is set before the file is read, so the Name handler replaces it when [pour] gives one.
Pour DefaultPour() {
    Pour pour;
    pour.name = DefaultPourName();
    return pour;
}

}  // namespace

std::variant<Pour, QString> ParsePour(std::string_view text, const QString& path) {
    Pour pour = DefaultPour();
    if (auto refused = ParseSettings(text, path, PourCheck(pour))) return *std::move(refused);
    return pour;
}

std::variant<Pour, QString> ReadPourFile(const QString& path) {
    Pour pour = DefaultPour();
    if (auto refused = ReadSettingsFile(path, QStringLiteral("pour file"), PourCheck(pour)))
        return *std::move(refused);
    return pour;
}

// Starts from the file, or from the defaults without one, and lets the options override it. The
// file is read and checked in full first, so it must hold on its own: --mqtt does not make up for
// a missing [mqtt] url that the file's other tables need.
std::variant<Pour, QString> CommandLinePour(const std::optional<QString>& pourFile,
                                            const std::optional<QString>& name,
                                            const std::optional<QString>& brokerUrl) {
    Pour pour;
    if (pourFile) {
        auto read = ReadPourFile(*pourFile);
        if (std::holds_alternative<QString>(read)) return read;
        pour = std::get<Pour>(std::move(read));
    } else {
        pour.name = DefaultPourName();
    }
    if (name) {
        // The same test as for the name in a file, so both ways of naming a pour take the same
        // names.
        if (!IsPourName(*name))
            return QStringLiteral(
                       "--name takes 1 to %1 of the letters A to Z, a to z, the digits, "
                       "'-' and '_', not '%2'.")
                .arg(LongestName)
                .arg(*name);
        pour.name = *name;
    }
    if (brokerUrl) {
        if (const auto fault = BrokerUrlFault(*brokerUrl))
            return QStringLiteral("--mqtt: ") + *fault;
        // Creates the settings when the file has no broker; otherwise the address alone is
        // replaced, and the user, certificates and prefixes of the file stay.
        if (!pour.broker) pour.broker.emplace();
        pour.broker->url = *brokerUrl;
    }
    return pour;
}
