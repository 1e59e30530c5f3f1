// SPDX-License-Identifier: GPL-3.0-or-later
#include "curing/pour_file.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <string>

namespace {

const Pour& PourOf(const std::variant<Pour, QString>& read) {
    if (const QString* error = std::get_if<QString>(&read))
        ADD_FAILURE() << "refused: " << error->toStdString();
    static const Pour none;
    const Pour* pour = std::get_if<Pour>(&read);
    return pour ? *pour : none;
}

TEST(PourFileTest, AWholeFileGivesEveryValue) {
    const std::variant<Pour, QString> read = ParsePour(R"(
[pour]
name = "strop-2np"                # letters, digits, - and _ only
site = "Bytový dům, Kolín"
element = "Stropní deska 2.NP"
placed = 2026-12-14T18:00:00+01:00
[limits]
min_concrete_c = 4.5
max_concrete_c = 60
max_cooling_c_per_h = 2
[monitor]
port = "/dev/serial/by-id/usb-FTDI-if00-port0"
period_s = 30
record = "records/strop-2np.csv"
)",
                                                       "/etc/ovladani/strop-2np.toml");
    const Pour& pour = PourOf(read);
    EXPECT_EQ(pour.name, "strop-2np");
    EXPECT_EQ(pour.site, "Bytový dům, Kolín");
    EXPECT_EQ(pour.element, "Stropní deska 2.NP");
    ASSERT_TRUE(pour.placed);
    EXPECT_EQ(pour.placed->toSecsSinceEpoch(),
              QDateTime(QDate(2026, 12, 14), QTime(17, 0), Qt::UTC).toSecsSinceEpoch());
    EXPECT_EQ(pour.placed->offsetFromUtc(), 3600);
    EXPECT_EQ(pour.limits, (PourLimits{4.5, 60, 2}));
    EXPECT_EQ(pour.port, "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(pour.period, std::chrono::seconds(30));
    // A relative record is found beside the pour file, wherever the program was started.
    EXPECT_EQ(pour.record, "/etc/ovladani/records/strop-2np.csv");
}

// The limits may be as close as 2 °C, and no closer.
TEST(PourFileTest, LimitsTwoDegreesApartAreTaken) {
    const std::variant<Pour, QString> read =
        ParsePour("[limits]\nmin_concrete_c = 10\nmax_concrete_c = 12\n", "/tmp/pour.toml");
    ASSERT_TRUE(std::holds_alternative<Pour>(read)) << std::get<QString>(read).toStdString();
    EXPECT_EQ(std::get<Pour>(read).limits.maxConcrete, 12);
}

TEST(PourFileTest, TheMaturityAndStrengthTablesGiveTheCalibration) {
    const std::variant<Pour, QString> read = ParsePour(R"([pour]
voltage_v = 400
[maturity]
datum_c = -5
reference_c = 23
activation_energy_kj_mol = 40
[strength]
basis = "equivalent_age"
points = [[12, 5.1], [24, 9.8], [48.5, 14]]
target_mpa = 5
strip_mpa = 12.5
)",
                                                       "p.toml");
    const Pour& pour = PourOf(read);
    EXPECT_EQ(pour.voltage, 400);
    EXPECT_EQ(pour.maturity, (MaturitySettings{-5, 23, 40}));
    ASSERT_TRUE(pour.strength);
    EXPECT_EQ(*pour.strength,
              (StrengthSettings{
                  MaturityBasis::EquivalentAge, {{12, 5.1}, {24, 9.8}, {48.5, 14}}, 5, 12.5}));

    const std::variant<Pour, QString> plainRead =
        ParsePour("[strength]\npoints = [[250, 5], [500, 9]]\n", "p.toml");
    const Pour& plain = PourOf(plainRead);
    ASSERT_TRUE(plain.strength);
    EXPECT_EQ(plain.strength->basis, MaturityBasis::TemperatureTimeFactor);
    EXPECT_FALSE(plain.strength->targetMpa);
}

TEST(PourFileTest, AnEmptyFileKeepsEveryDefault) {
    const std::variant<Pour, QString> read = ParsePour("# nothing yet\n", "/tmp/p.toml");
    const Pour& pour = PourOf(read);
    EXPECT_EQ(pour.name, DefaultPourName());
    EXPECT_TRUE(IsPourName(pour.name));
    EXPECT_EQ(pour.limits, PourLimits{});
    EXPECT_EQ(pour.limits, (PourLimits{5, 65, 3}));
    EXPECT_EQ(pour.period, std::chrono::seconds(60));
    EXPECT_FALSE(pour.port);
    EXPECT_FALSE(pour.record);
    EXPECT_FALSE(pour.placed);
    EXPECT_EQ(pour.voltage, 230);
    EXPECT_EQ(pour.maturity, (MaturitySettings{-10, 20, std::nullopt}));
    EXPECT_FALSE(pour.strength);
}

struct BadPour {
    const char* what;
    const char* text;
    const char* line;  // the whole stderr line after "p.toml:"

    friend void PrintTo(const BadPour& c, std::ostream* out) { *out << c.what; }
};

class BadPourFileTest : public testing::TestWithParam<BadPour> {};

TEST_P(BadPourFileTest, IsRefusedWithItsLineAndKey) {
    const std::variant<Pour, QString> read = ParsePour(GetParam().text, "p.toml");
    ASSERT_TRUE(std::holds_alternative<QString>(read)) << "taken: " << GetParam().text;
    const QString error = std::get<QString>(read);
    EXPECT_EQ(error.toStdString(), std::string("p.toml:") + GetParam().line);
    EXPECT_FALSE(error.contains(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadPourFileTest,
    testing::Values(
        BadPour{"typo in a limit", "[limits]\nmin_concrete = 5\n",
                "2: [limits] min_concrete: unknown key"},
        BadPour{"unknown table", "[pour]\nname = \"a\"\n[limit]\nmin_concrete_c = 5\n",
                "3: unknown table [limit]"},
        BadPour{"key outside a table", "name = \"a\"\n", "1: name: unknown key outside a table"},
        BadPour{"limit as a string", "[limits]\n\nmin_concrete_c = \"5\"\n",
                "3: [limits] min_concrete_c: a number is needed, not a string"},
        BadPour{"limit out of range", "[limits]\nmax_concrete_c = 500\n",
                "2: [limits] max_concrete_c: 500 is out of range (0 to 100)"},
        BadPour{"cooling of nothing", "[limits]\nmax_cooling_c_per_h = 0\n",
                "2: [limits] max_cooling_c_per_h: 0 is out of range (0.1 to 50)"},
        BadPour{"limits crossed", "[limits]\nmin_concrete_c = 10\nmax_concrete_c = 11\n",
                "3: [limits] max_concrete_c: 11 must be at least 2 °C above min_concrete_c (10)"},
        BadPour{"duplicate key", "[limits]\nmin_concrete_c = 5\nmin_concrete_c = 6\n",
                "3: Error while parsing key-value pair: cannot redefine existing integer "
                "'min_concrete_c'"},
        BadPour{"duplicate table", "[pour]\nname = \"a\"\n[pour]\nsite = \"b\"\n",
                "3: Error while parsing table header: cannot redefine existing table 'pour'"},
        BadPour{"period too short", "[monitor]\nperiod_s = 1\n",
                "2: [monitor] period_s: 1 s is out of range (5 to 3600 s)"},
        BadPour{"period as a fraction", "[monitor]\nperiod_s = 60.0\n",
                "2: [monitor] period_s: a whole number of seconds is needed, not a number"},
        BadPour{"name with a slash", "[pour]\nname = \"../etc\"\n",
                "2: [pour] name: \"../etc\" is not a pour name: 1 to 64 of the letters A to Z, "
                "a to z, the digits, '-' and '_'"},
        BadPour{"name with a topic wildcard", "[pour]\nname = \"a/#\"\n",
                "2: [pour] name: \"a/#\" is not a pour name: 1 to 64 of the letters A to Z, a "
                "to z, the digits, '-' and '_'"},
        BadPour{"placed as a date", "[pour]\nplaced = 2026-12-14\n",
                "2: [pour] placed: a date and time is needed, not a date"},
        BadPour{"placed without its offset", "[pour]\nplaced = 2026-12-14T18:00:00\n",
                "2: [pour] placed: a date and time with its offset is needed, not one without"},
        BadPour{"an empty port", "[monitor]\nport = \"\"\n", "2: [monitor] port: is empty"},
        BadPour{"site with a line break", "[pour]\nsite = \"a\\nb\"\n",
                "2: [pour] site: holds a control character"},
        BadPour{"broker without a url", "[mqtt]\nuser = \"strop\"\n",
                "1: [mqtt] url: the broker's address is needed"},
        BadPour{"broker over http", "[mqtt]\nurl = \"http://broker\"\n",
                "2: [mqtt] url: \"http://broker\" is not mqtt://HOST[:PORT] or "
                "mqtts://HOST[:PORT]"},
        BadPour{"broker without a host", "[mqtt]\nurl = \"mqtt://:1883\"\n",
                "2: [mqtt] url: \"mqtt://:1883\" names no host"},
        BadPour{"password in the url", "[mqtt]\nurl = \"mqtts://u:secret@broker\"\n",
                "2: [mqtt] url: \"mqtts://broker\" holds a user: give it as user, and the "
                "password in a file"},
        BadPour{"broker url with a path", "[mqtt]\nurl = \"mqtt://broker/x\"\n",
                "2: [mqtt] url: \"mqtt://broker/x\" has more than a host and a port"},
        BadPour{"wildcard in the topic prefix",
                "[mqtt]\nurl = \"mqtt://broker\"\ntopic_prefix = \"site/+\"\n",
                "3: [mqtt] topic_prefix: \"site/+\" is no topic prefix: levels of one or more "
                "characters, without '+', '#' or a leading '$'"},
        BadPour{"plain password allowed by a string",
                "[mqtt]\nurl = \"mqtt://broker\"\nallow_plain_password = \"yes\"\n",
                "3: [mqtt] allow_plain_password: true or false is needed, not a string"},
        BadPour{"remote commands without a broker", "[remote]\nenabled = true\n",
                "2: [remote] enabled: commands come through the broker: [mqtt] url is needed"},
        BadPour{"remote enabled by a number",
                "[mqtt]\nurl = \"mqtt://broker\"\n[remote]\nenabled = 1\n",
                "4: [remote] enabled: true or false is needed, not a whole number"},
        BadPour{"commands older than allowed",
                "[mqtt]\nurl = \"mqtt://broker\"\n[remote]\nenabled = true\nmax_age_s = 601\n",
                "5: [remote] max_age_s: 601 s is out of range (5 to 600 s)"},
        BadPour{"a plan without a calibration",
                "[plan]\nstrength_mpa = 15\nby = 2026-12-20T08:00:00+01:00\n",
                "1: [plan]: the mix's calibration is needed: [strength] points"},
        BadPour{"a plan due before the pour was placed",
                "[pour]\nplaced = 2026-12-14T18:00:00+01:00\n[strength]\npoints = [[250, 5.1], "
                "[500, 9.8]]\n[plan]\nstrength_mpa = 15\nby = 2026-12-14T08:00:00+01:00\n",
                "7: [plan] by: the deadline is not after [pour] placed"},
        BadPour{"a deadline without its offset",
                "[plan]\nstrength_mpa = 15\nby = 2026-12-20T08:00:00\n",
                "3: [plan] by: a date and time with its offset is needed, not one without"},
        BadPour{"a target the calibration never gives",
                "[strength]\npoints = [[250, 5.1], [500, 9.8], [1000, 14.5], [2000, 20.4]]\n"
                "[plan]\nstrength_mpa = 200\nby = 2026-12-20T08:00:00+01:00\n",
                "4: [plan] strength_mpa: 200 MPa is more than the calibration gives in 28 days at "
                "20 °C (36.9 MPa; its last point is 20.4 MPa)"},
        BadPour{"a calibration whose strength falls",
                "[strength]\npoints = [[250, 9.8], [500, 5.1]]\n",
                "2: [strength] points: the strength must grow with the maturity; 5.1 MPa at 500 "
                "is less than 9.8 MPa at 250"},
        BadPour{"a calibration that falls between points whose curve grows",
                "[strength]\npoints = [[2000, 20.4], [250, 5.1], [1000, 9], [500, 12]]\n",
                "2: [strength] points: the strength must grow with the maturity; 9 MPa at 1000 "
                "is less than 12 MPa at 500"},
        BadPour{"a plan without a deadline", "[plan]\nstrength_mpa = 15\n",
                "1: [plan] by: the deadline is needed"},
        BadPour{"an unknown plan mode",
                "[plan]\nstrength_mpa = 15\nby = 2026-12-20T08:00:00+01:00\nmode = \"auto\"\n",
                "4: [plan] mode: \"auto\" is none of \"off\", \"propose\" and \"apply\""},
        BadPour{"a language the window has not", "[pour]\nlanguage = \"de\"\n",
                "2: [pour] language: \"de\" is neither \"cs\" nor \"en\""},
        BadPour{"voltage of nothing", "[pour]\nvoltage_v = 0\n",
                "2: [pour] voltage_v: 0 is out of range (1 to 1000)"},
        BadPour{"datum as a string", "[maturity]\ndatum_c = \"-10\"\n",
                "2: [maturity] datum_c: a number is needed, not a string"},
        BadPour{"activation energy out of range", "[maturity]\nactivation_energy_kj_mol = 0.5\n",
                "2: [maturity] activation_energy_kj_mol: 0.5 is out of range (10 to 100)"},
        BadPour{"unknown basis", "[strength]\nbasis = \"days\"\npoints = [[1, 2], [3, 4]]\n",
                "2: [strength] basis: \"days\" is neither \"ttf\" nor \"equivalent_age\""},
        BadPour{"one calibration point", "[strength]\npoints = [[250, 5.1]]\n",
                "2: [strength] points: at least two points of different maturities are needed"},
        BadPour{"points at one maturity", "[strength]\npoints = [[250, 5.1], [250, 6]]\n",
                "2: [strength] points: at least two points of different maturities are needed"},
        BadPour{"a point of three numbers", "[strength]\npoints = [[250, 5.1], [500, 9, 1]]\n",
                "2: [strength] points: point 2 is not a pair of numbers [maturity, MPa]"},
        BadPour{"a point at zero maturity", "[strength]\npoints = [[0, 0], [500, 9.8]]\n",
                "2: [strength] points: point 1: a maturity above 0 is needed, not 0"},
        BadPour{"a negative strength", "[strength]\npoints = [[250, -1], [500, 9.8]]\n",
                "2: [strength] points: point 1: -1 MPa is out of range (0 to 200)"},
        BadPour{"a target without points", "\n[strength]\ntarget_mpa = 5\n",
                "2: [strength] points: the calibration's points are needed"},
        BadPour{"an element without its size", "[element]\nthickness_m = 0.2\n",
                "1: [element]: either area_m2 or volume_m3 is needed, not both"},
        BadPour{"an element of both sizes",
                "[element]\nthickness_m = 0.2\narea_m2 = 10\nvolume_m3 = 2\n",
                "4: [element]: either area_m2 or volume_m3 is needed, not both"},
        BadPour{"an element without its thickness", "[element]\narea_m2 = 10\n",
                "1: [element] thickness_m: the element's thickness is needed"},
        BadPour{"a cover no site has", "[element]\ncover = \"straw\"\n",
                "2: [element] cover: \"straw\" is none of \"none\", \"foil\", \"blanket\", "
                "\"insulation\""},
        BadPour{"a heater of power and current", "[heater]\npower_kw = 3.7\ncurrent_a = 16\n",
                "3: [heater]: either power_kw or current_a is needed, not both"},
        BadPour{"a cement of no class", "[cement]\nclass = \"Portland\"\ncontent_kg_m3 = 300\n",
                "2: [cement] class: \"Portland\" is no cement of EN 197-1 such as \"CEM I 42.5 R\" "
                "or \"CEM III/A 32.5 N\""},
        BadPour{"a cement without its content", "[cement]\nclass = \"CEM I 42.5 R\"\n",
                "1: [cement] content_kg_m3: the cement in a cubic metre is needed"},
        BadPour{"a tariff of rates and prices",
                "[plan.tariff]\nlow_rate = 2\nhigh_rate = 4\nlow_hours = [[22, 6]]\n"
                "prices = \"p.csv\"\n",
                "5: [plan.tariff]: either two rates with their hours or a file of prices is "
                "needed, not both"},
        BadPour{"a tariff without its low hours", "[plan.tariff]\nlow_rate = 2\nhigh_rate = 4\n",
                "1: [plan.tariff]: low_rate, high_rate and low_hours are needed"},
        BadPour{"low hours out of the day", "[plan.tariff]\nlow_hours = [[22, 25]]\n",
                "1: [plan] tariff: low_hours: span 1: [22, 25] is no span of hours (from 0 to 23, "
                "to 0 to 24, not the same)"},
        BadPour{"a key the tariff does not know", "[plan.tariff]\nrate = 2\n",
                "1: [plan] tariff: rate: unknown key"},
        BadPour{"an air topic with a wildcard",
                "[mqtt]\nurl = \"mqtt://b\"\n[plan]\nair_topic = \"site/+/air\"\n",
                "4: [plan] air_topic: holds a wildcard or a control character"},
        BadPour{"an air key that is no path",
                "[mqtt]\nurl = \"mqtt://b\"\n[plan]\nair_key = \"a..b\"\n",
                "4: [plan] air_key: a key or keys joined by '.' (letters, digits, '_' and '-') is "
                "needed, such as \"temperature\""},
        BadPour{"an air topic without a broker", "[plan]\nair_topic = \"site/air\"\n",
                "2: [plan]: the air comes through the broker: [mqtt] url is needed"},
        BadPour{"not TOML", "[pour\n",
                "1: Error while parsing table header: expected ']', saw '\\n'"}),
    [](const testing::TestParamInfo<BadPour>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(PourFileTest, TheBrokerTableGivesItsSettingsAndDefaults) {
    const std::variant<Pour, QString> read = ParsePour(R"([mqtt]
url = "mqtts://broker.example.org:8883"
user = "strop-2np"
password_file = "secrets/mqtt"
ca_file = "/etc/ssl/certs/company-ca.pem"
allow_plain_password = false
)",
                                                       "/etc/ovladani/p.toml");
    const Pour& pour = PourOf(read);
    ASSERT_TRUE(pour.broker);
    EXPECT_EQ(pour.broker->url, "mqtts://broker.example.org:8883");
    EXPECT_EQ(pour.broker->user, "strop-2np");
    EXPECT_EQ(pour.broker->passwordFile, "/etc/ovladani/secrets/mqtt");
    EXPECT_EQ(pour.broker->caFile, "/etc/ssl/certs/company-ca.pem");
    EXPECT_FALSE(pour.broker->certFile);
    EXPECT_EQ(pour.broker->topicPrefix, "ovladani");
    EXPECT_EQ(pour.broker->discoveryPrefix, "homeassistant");
    EXPECT_FALSE(pour.broker->allowPlainPassword);

    const std::variant<Pour, QString> none = ParsePour("", "p.toml");
    EXPECT_FALSE(PourOf(none).broker);
    EXPECT_EQ(PourOf(none).remote, RemoteSettings{});
    EXPECT_FALSE(PourOf(none).remote.enabled);
}

TEST(PourFileTest, ThePlanTableGivesTheTargetTheDeadlineAndTheForecast) {
    const std::variant<Pour, QString> read = ParsePour(R"([strength]
points = [[250, 5.1], [500, 9.8]]
[plan]
strength_mpa = 15
by = 2026-12-20T08:00:00+01:00
mode = "propose"
forecast = "forecast.csv"
)",
                                                       "/etc/ovladani/p.toml");
    const Pour& pour = PourOf(read);
    ASSERT_TRUE(pour.plan);
    EXPECT_EQ(pour.plan->strengthMpa, 15);
    EXPECT_EQ(pour.plan->by, QDateTime(QDate(2026, 12, 20), QTime(7, 0), Qt::UTC));
    EXPECT_EQ(pour.plan->by.offsetFromUtc(), 3600);
    EXPECT_EQ(pour.plan->mode, PlanMode::Propose);
    EXPECT_EQ(pour.plan->forecast, "/etc/ovladani/forecast.csv");
    EXPECT_EQ(pour.plan->maxHeatingPerHour, 10);
}

// What the planner's prior, tariff and site air are read from.
TEST(PourFileTest, TheElementHeaterCementAndTariffAreRead) {
    const std::variant<Pour, QString> read = ParsePour(R"([element]
shape = "wall"
thickness_m = 0.5
area_m2 = 36
formwork = "plywood"
cover = "blanket"
[heater]
current_a = 16
[cement]
class = "cem ii/b-s 32,5 r"
content_kg_m3 = 300
[mqtt]
url = "mqtt://broker"
[strength]
points = [[250, 5.1], [500, 9.8]]
[plan]
strength_mpa = 5
by = 2026-12-20T08:00:00+01:00
max_power_kw = 2.5
air_topic = "zigbee2mqtt/venku"
air_key = "state.temperature"
forecast_topic = "site/forecast"
[plan.tariff]
low_rate = 2.9
high_rate = 5.1
low_hours = [[22, 6], [13, 15]]
currency = "EUR"
)",
                                                       "/etc/ovladani/p.toml");
    const Pour& pour = PourOf(read);
    ASSERT_TRUE(pour.body && pour.heater && pour.cement && pour.plan && pour.plan->tariff);
    EXPECT_EQ(pour.body->shape, ElementShape::Wall);
    EXPECT_DOUBLE_EQ(pour.body->Volume(), 18);
    EXPECT_DOUBLE_EQ(pour.body->FaceArea(), 36);
    EXPECT_EQ(pour.body->cover, Cover::Blanket);
    EXPECT_EQ(pour.heater->currentA, 16);
    EXPECT_EQ(pour.cement->type, 2);
    EXPECT_EQ(pour.cement->strengthClass, 32.5);
    EXPECT_TRUE(pour.cement->rapid);
    EXPECT_EQ(pour.plan->maxPowerKw, 2.5);
    EXPECT_EQ(pour.plan->airTopic, "zigbee2mqtt/venku");
    EXPECT_EQ(pour.plan->airKey, "state.temperature");
    EXPECT_EQ(pour.plan->forecastTopic, "site/forecast");
    EXPECT_EQ(pour.plan->tariff->lowHours, (std::vector<std::pair<int, int>>{{22, 6}, {13, 15}}));
    EXPECT_EQ(pour.plan->tariff->currency, "EUR");

    const Pour volume = PourOf(ParsePour(
        "[element]\nthickness_m = 0.2\nvolume_m3 = 2\n[heater]\npower_kw = 3.7\n", "p.toml"));
    EXPECT_DOUBLE_EQ(volume.body->FaceArea(), 10);
    EXPECT_EQ(volume.body->formwork, Formwork::Plywood);
    EXPECT_EQ(volume.heater->powerKw, 3.7);
}

TEST(PourFileTest, TheRemoteTableTurnsCommandsOnWithTheirAge) {
    const std::variant<Pour, QString> read = ParsePour(
        "[mqtt]\nurl = \"mqtt://broker\"\n[remote]\nenabled = true\nmax_age_s = 5\n", "p.toml");
    EXPECT_EQ(PourOf(read).remote, (RemoteSettings{true, std::chrono::seconds(5)}));
}

TEST(PourFileTest, AFileThatCannotBeReadSaysWhy) {
    QTemporaryDir folder;
    const QString missing = folder.filePath("none.toml");
    const auto read = ReadPourFile(missing);
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_EQ(std::get<QString>(read), missing + ": No such file or directory");

    const auto asFolder = ReadPourFile(folder.path());
    ASSERT_TRUE(std::holds_alternative<QString>(asFolder));
    EXPECT_EQ(std::get<QString>(asFolder), folder.path() + ": is a folder");

    QFile good(folder.filePath("p.toml"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("[pour]\nname = \"ok\"\n");
    good.close();
    const std::variant<Pour, QString> readGood = ReadPourFile(good.fileName());
    EXPECT_EQ(PourOf(readGood).name, "ok");
}

TEST(PourFileTest, HostNamesBecomePourNames) {
    EXPECT_TRUE(IsPourName("strop_2NP-a"));
    EXPECT_FALSE(IsPourName(""));
    EXPECT_FALSE(IsPourName("strop 2"));
    EXPECT_FALSE(IsPourName("stropní"));
    EXPECT_FALSE(IsPourName(QString(65, u'a')));
    EXPECT_TRUE(IsPourName(DefaultPourName()));
}

}  // namespace

namespace {

// What the documentation shows as a pour file is a file the programs take: each of its blocks that
// opens a table (not an array of tables: that is Telegraf's; not the office's settings, which
// have a [store]) is parsed as it stands.
TEST(PourFileTest, TheDocumentedPourFilesAreTaken) {
    int blocks = 0;
    const QDir docs(QStringLiteral(OVLADANI_DOCS));
    for (const QString& page : docs.entryList({QStringLiteral("*.md")})) {
        QFile readme(docs.filePath(page));
        ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
        for (qsizetype at = 0; at < lines.size(); ++at) {
            if (!lines[at].startsWith(QStringLiteral("    [")) ||
                lines[at].startsWith(QStringLiteral("    [[")) ||
                (at > 0 && lines[at - 1].startsWith(QStringLiteral("    "))))
                continue;
            QString block;
            const qsizetype first = at;
            for (; at < lines.size() && lines[at].startsWith(QStringLiteral("    ")); ++at)
                block += lines[at].mid(4) + u'\n';
            if (block.contains(QStringLiteral("\n[store]"))) continue;
            SCOPED_TRACE(QStringLiteral("%1:%2").arg(page).arg(first + 1).toStdString());
            const QByteArray text = block.toUtf8();
            const auto pour = ParsePour(std::string_view(text.constData(), text.size()),
                                        QStringLiteral("/etc/ovladani/pour.toml"));
            EXPECT_TRUE(std::holds_alternative<Pour>(pour))
                << std::get<QString>(pour).toStdString();
            ++blocks;
        }
    }
    EXPECT_GE(blocks, 2);  // the whole pour file, and the broker's table
}

}  // namespace
