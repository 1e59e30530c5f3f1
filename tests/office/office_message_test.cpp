// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/office_message.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "office/office_settings.h"

namespace {

// Checks the two readers of text from outside: ReadPourMessage for what the broker delivers and
// ReadOfficeSettings for office.toml. Both return a variant in which a QString is the reason for a
// refusal, so a test asks which alternative it holds before getting it. Mistakes stand in tables
// walked by a parameterized test and their reasons are compared word for word, so rewording one in
// a reader means changing its row here. The settings tests write a real file into a temporary
// folder, because the reasons carry its path. Message times are judged against the fixed moment
// below, 05:00 UTC, so the results don't depend on the clock.
const qint64 Now =
    QDateTime::fromString("2026-12-16T06:00:00+01:00", Qt::ISODate).toMSecsSinceEpoch();

// One message as it arrives and the verdict expected of it. The two words kept for verdicts, "-"
// and "cleared", can't be used as the text of a refusal.
struct MessageCase {
    const char* topic;
    QByteArray payload;
    const char* refusal;  // nullptr: taken; "-": nothing to keep; "cleared": the topic's end
};

// Holds no state; it only gives TEST_P its parameter type.
class PourMessageTest : public testing::TestWithParam<MessageCase> {};

// What a pour's program publishes is taken; what no program publishes is refused with its
// reason, and the commands and their answers are nothing the office keeps. An empty message
// is a topic's end, not a refusal.
TEST_P(PourMessageTest, TakesWhatThePoursPublishAndRefusesTheRest) {
    const MessageCase& c = GetParam();
    const auto read = ReadPourMessage("ovladani", QString::fromLatin1(c.topic), c.payload, Now);
    // The null pointer has to be ruled out first: the last branch compares c.refusal as a C
    // string, which must not be null.
    if (!c.refusal) {
        ASSERT_TRUE(std::holds_alternative<PourMessage>(read))
            << std::get<QString>(read).toStdString();
        // Every row that is taken or cleared has "strop" in its topic, so the name can be fixed
        // here. A row for another pour would need a field of its own.
        EXPECT_EQ(std::get<PourMessage>(read).pour, "strop");
    } else if (QByteArray(c.refusal) == "-") {
        // Expected for a pour's set and set/result topics and for a topic under another prefix:
        // neither a message to store nor an error to report.
        EXPECT_TRUE(std::holds_alternative<NotKept>(read));
    } else if (QByteArray(c.refusal) == "cleared") {
        ASSERT_TRUE(std::holds_alternative<ClearedTopic>(read));
        EXPECT_EQ(std::get<ClearedTopic>(read).pour, "strop");
    } else {
        ASSERT_TRUE(std::holds_alternative<QString>(read));
        EXPECT_EQ(std::get<QString>(read).toStdString(), c.refusal);
    }
}

// Twenty minutes before Now and complete, so it is taken on a proper topic. The rows with a
// foreign prefix and with a bad pour name use it too, so that only the topic can decide their
// result.
const QByteArray Reading =
    R"({"time":"2026-12-16T05:40:00+01:00","kind":"poll","concrete_c":12,"ambient_c":-2,"current_a":16})";

// A site's text that would turn the page's text around it (right-to-left overrides, isolates,
// marks) is shown marked, in keys and values alike; the rest of it as sent.
TEST(PourMessageTest, CharactersThatTurnTheTextAroundAreMarked) {
    const QByteArray payload = QStringLiteral(R"({"name":"strop","site":"Brno \u202Eetis\u202C 5",)"
                                              R"("limits":{"x\u2066y":"a\u200Fb"}})")
                                   .toUtf8();
    const auto read = ReadPourMessage("ovladani", "ovladani/strop/pour", payload, Now);
    ASSERT_TRUE(std::holds_alternative<PourMessage>(read));
    const QJsonObject pour = std::get<PourMessage>(read).payload;
    // Each such character becomes one U+FFFD in its place, so the text keeps its length and a
    // reader sees that something stood there.
    EXPECT_EQ(pour.value("site").toString(), QStringLiteral("Brno \uFFFDetis\uFFFD 5"));
    // The key is looked up in its marked form, one object further down: this fails if only values,
    // or only the top level, are marked.
    EXPECT_EQ(pour.value("limits").toObject().value(QStringLiteral("x\uFFFDy")).toString(),
              QStringLiteral("a\uFFFDb"));
}

namespace {

// As many alarms as asked, each raised since the same moment, with names no pour has.
QByteArray ManyAlarms(int count) {
    // The index makes each name different; inserting an equal key would replace the alarm before
    // it and the count would fall short. Compact JSON keeps seventeen alarms at 773 bytes, so that
    // row tests their number and not their length.
    QJsonObject alarms;
    for (int i = 0; i < count; ++i)
        alarms.insert(QStringLiteral("made-up-%1").arg(i),
                      QJsonObject{{"since", "2026-12-16T05:41:00Z"}});
    return QJsonDocument(alarms).toJson(QJsonDocument::Compact);
}

}  // namespace

// Several rows fix a limit or an order of checks. The length allowed depends on the topic: an
// event of 1078 bytes is refused, a plan of over 100,000 is taken. A megabyte of spaces is refused
// for its length, not as bad JSON, so length is checked before parsing. An empty availability is
// cleared rather than "neither online nor offline". Times may be somewhat ahead of Now, as 05:41Z
// is by 41 minutes, but not by two days. Sixteen alarms pass and seventeen don't.
INSTANTIATE_TEST_SUITE_P(
    Messages, PourMessageTest,
    testing::Values(
        MessageCase{"ovladani/strop/reading", Reading, nullptr},
        MessageCase{"ovladani/strop/availability", "offline", nullptr},
        MessageCase{"ovladani/strop/alarm", R"({"concrete-cold":{"since":"2026-12-16T05:41:00Z"}})",
                    nullptr},
        MessageCase{"ovladani/strop/pour", R"({"name":"strop","site":"Brno"})", nullptr},
        MessageCase{"ovladani/strop/set", R"({"id":"a"})", "-"},
        MessageCase{"ovladani/strop/event",
                    R"({"id":"concrete-cold","event":"raised","time":"2026-12-16T05:41:00Z",)"
                    R"("pad":")" +
                        QByteArray(1000, 'x') + R"("})",
                    "longer than 1024 bytes"},
        MessageCase{"ovladani/strop/plan",
                    R"({"now":"2026-12-16T05:41:00Z","pad":")" + QByteArray(100'000, 'x') + R"("})",
                    nullptr},
        MessageCase{"ovladani/strop/event",
                    R"({"id":"concrete-cold","event":"cleared","time":"2026-12-16T05:41:00Z"})",
                    nullptr},
        MessageCase{"ovladani/strop/event",
                    R"({"id":"concrete-cold","event":"lowered","time":"2026-12-16T05:41:00Z"})",
                    "event \"lowered\" is neither raised nor cleared"},
        MessageCase{"ovladani/strop/pour", "", "cleared"},
        MessageCase{"ovladani/strop/availability", "", "cleared"},
        MessageCase{"ovladani/strop/set/result", R"({"id":"a"})", "-"},
        MessageCase{"jinde/strop/reading", Reading, "-"},
        MessageCase{"ovladani/str.op/reading", Reading, "the pour name is not valid"},
        MessageCase{"ovladani/strop/reading", "not json", "no JSON object"},
        MessageCase{"ovladani/strop/reading", "[1, 2]", "no JSON object"},
        MessageCase{"ovladani/strop/reading",
                    R"({"time":"1970-01-01T00:00:00Z","concrete_c":1,"ambient_c":1,"current_a":0})",
                    "time 1970-01-01T00:00:00Z is absurd"},
        MessageCase{
            "ovladani/strop/reading",
            R"({"time":"2026-12-18T06:00:00+01:00","concrete_c":1,"ambient_c":1,"current_a":0})",
            "time 2026-12-18T06:00:00+01:00 is absurd"},
        MessageCase{"ovladani/strop/reading",
                    R"({"time":"2026-12-16T05:40:00","concrete_c":1,"ambient_c":1,"current_a":0})",
                    "time \"2026-12-16T05:40:00\" is no time with its offset"},
        MessageCase{
            "ovladani/strop/reading",
            R"({"time":"2026-12-16T05:40:00Z","concrete_c":"1","ambient_c":1,"current_a":0})",
            "concrete_c is no number"},
        MessageCase{"ovladani/strop/availability", "maybe", "neither online nor offline"},
        MessageCase{"ovladani/strop/pour", R"({"name":"jiny"})", "its name is not the topic's"},
        MessageCase{"ovladani/strop/alarm", R"({"concrete-cold":{"since":"včera"}})",
                    "alarm concrete-cold: since \"včera\" is no time with its offset"},
        MessageCase{"ovladani/strop/alarm", ManyAlarms(16), nullptr},
        MessageCase{"ovladani/strop/alarm", ManyAlarms(17),
                    "17 alarms raised at once, more than a pour has"},
        MessageCase{"ovladani/strop/reading", QByteArray(1 << 20, ' '), "longer than 4096 bytes"}));

// The whole text of an office.toml with a mistake in it, and the one line expected back. The
// refusal starts with the line number, counted from 1.
struct SettingsCase {
    const char* text;
    const char* refusal;  // after "<path>:"
};

// The plain TESTs further down use the same suite name but not this fixture, so GetParam is not to
// be had there. The rows run as Mistakes/OfficeSettingsTest, which keeps the two apart.
class OfficeSettingsTest : public testing::TestWithParam<SettingsCase> {};

// A mistake in office.toml is one line naming the file, the line and the key.
TEST_P(OfficeSettingsTest, RefusesAMistakeInOneLine) {
    // A folder for each row, removed with the object, so no row sees another's file.
    QTemporaryDir folder;
    const QString path = folder.filePath("office.toml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(GetParam().text);
    // Closed before it is read: until then the text may still be in QFile's buffer and the reader
    // would find an empty file.
    file.close();
    const auto read = ReadOfficeSettings(path);
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    // The path is expected exactly as it was passed in, then a colon and the row's text, as in
    // "<path>:1: unknown table [web]".
    EXPECT_EQ(std::get<QString>(read).toStdString(),
              (path + ':' + QString::fromUtf8(GetParam().refusal)).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, OfficeSettingsTest,
    testing::Values(
        SettingsCase{"[store]\npath = \"a.db\"\n", "1: [mqtt] url: the broker's address is needed"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n",
                     "1: [store] path: where to keep the readings is needed"},
        SettingsCase{
            "[mqtt]\nurl = \"http://b\"\n[store]\npath = \"a.db\"\n",
            "2: [mqtt] url: \"http://b\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[http]\nlisten = \"localhost:80\"\n",
                     "4: [http] listen: \"localhost\" is no IP address (a name is not taken: say "
                     "which address to listen on)"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[http]\nlisten = \"127.0.0.1:0\"\n",
                     "4: [http] listen: \"127.0.0.1:0\" names no port 1 to 65535"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[store]\npath = \"a.db\"\nkeep_days = 0\n",
                     "5: [store] keep_days: a whole number of days, 1 to 3650, is needed"},
        SettingsCase{
            "[mqtt]\nurl = \"mqtt://b\"\n[http]\nhosts = [\"kancelar.example\", \"a b\"]\n",
            "4: [http] hosts: host names of letters, digits, '.' and '-' are needed"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[http]\nhosts = \"kancelar.example\"\n",
                     "4: [http] hosts: a list of host names is needed"},
        SettingsCase{"[web]\nport = 1\n", "1: unknown table [web]"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[users]\nsession_h = 0\n",
                     "4: [users] session_h: a whole number of hours, 1 to 720, is needed"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[notify]\nsmtp_url = \"http://mail\"\n",
                     "4: [notify] smtp_url: smtp://HOST[:PORT] or smtps://HOST[:PORT] is needed"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[notify]\nsmtp_url = \"smtp://mail\"\n"
                     "allow_plain_smtp = true\nsmtp_password_file = \"p\"\n",
                     "3: [notify] allow_plain_smtp: a password is never sent without TLS"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[notify]\n[[notify.on_call]]\nname = \"N\"\n"
                     "email = \"n@f.cz\"\npours = [\"*\"]\n",
                     "3: [notify] smtp_url: e-mail needs the mail server and a from address"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[[notify.on_call]]\nname = \"N\"\n"
                     "email = \"n@f.cz\"\n",
                     "3: [[notify.on_call]] N: pours or sites are needed (\"*\" for every pour)"},
        SettingsCase{"[mqtt]\nurl = \"mqtt://b\"\n[[notify.on_call]]\nname = \"N\"\n"
                     "email = \"n@f.cz\\r\\nBcc: x@y\"\n",
                     "5: [[notify.on_call]] email: an e-mail address is needed"}));

// Gives all but keep_days a value unlike the usual one, so that a key read into the wrong field or
// left at its default shows.
TEST(OfficeSettingsTest, TakesTheDefaultsAndPathsBesideTheFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath("office.toml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[mqtt]\nurl = \"mqtts://broker.example:8883\"\nuser = \"kancelar\"\n"
        "topic_prefix = \"firma/betony\"\ndiscovery_prefix = \"ha\"\n[http]\n"
        "listen = \"[::1]:8090\"\nhosts = [\"Kancelar.Example\"]\n"
        "[store]\npath = \"office.db\"\n");
    file.close();
    const auto read = ReadOfficeSettings(path);
    ASSERT_TRUE(std::holds_alternative<OfficeSettings>(read))
        << std::get<QString>(read).toStdString();
    const OfficeSettings& settings = std::get<OfficeSettings>(read);
    EXPECT_EQ(settings.broker.url, "mqtts://broker.example:8883");
    EXPECT_EQ(settings.broker.topicPrefix, "firma/betony");
    EXPECT_EQ(settings.broker.discoveryPrefix, "ha");
    // The brackets only set the IPv6 address apart from the port: "[::1]:8090" gives ::1 and 8090.
    EXPECT_EQ(settings.listenAddress, QHostAddress("::1"));
    EXPECT_EQ(settings.listenPort, 8090);
    // Host names are kept in lower case, whatever the file has.
    EXPECT_EQ(settings.hosts, QStringList{"kancelar.example"});
    // A relative path is taken from the folder of office.toml, not from the directory the process
    // runs in.
    EXPECT_EQ(settings.storePath, folder.filePath("office.db"));
    // Not in the file above, so this is the default.
    EXPECT_EQ(settings.keepDays, 60);
}

// The documentation's office settings are settings the service takes.
TEST(OfficeSettingsTest, TheDocumentedSettingsAreTaken) {
    // Counts the blocks really read. Without it the test would pass on nothing once the pages are
    // laid out differently.
    int blocks = 0;
    const QDir docs(QStringLiteral(OVLADANI_DOCS));
    for (const QString& page : docs.entryList({QStringLiteral("*.md")})) {
        QFile readme(docs.filePath(page));
        ASSERT_TRUE(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
        QTemporaryDir folder;
        for (qsizetype at = 0; at < lines.size(); ++at) {
            // A whole file, or tables shown on their own beside the others.
            const bool part = lines[at].startsWith("    # in /etc/ovladani-office/office.toml");
            // Takes the header alone or with something after a space, such as a comment, but not a
            // table like [mqtt.x].
            if (lines[at] != QStringLiteral("    [mqtt]") && !lines[at].startsWith("    [mqtt] ") &&
                !part)
                continue;
            // Tables shown on their own lack what every file needs, so a smallest [mqtt] and
            // [store] go before them.
            QString block = part ? QStringLiteral(
                                       "[mqtt]\nurl = \"mqtt://127.0.0.1\"\n"
                                       "[store]\npath = \"office.db\"\n")
                                 : QString();
            const qsizetype first = at;
            // Moves the outer loop's index too, so a block is read once. It ends at the first line
            // without the four spaces of a Markdown code block, an empty one included; mid(4)
            // takes those spaces off.
            for (; at < lines.size() && lines[at].startsWith(QStringLiteral("    ")); ++at)
                block += lines[at].mid(4) + u'\n';
            // An [mqtt] block without [store] is an excerpt and would be refused for the missing
            // table, so it is passed over uncounted. A block with the prepended tables always gets
            // through.
            if (!block.contains(QStringLiteral("\n[store]"))) continue;
            QFile file(folder.filePath("office.toml"));
            // Blocks of one page share the file name, so the earlier text has to go first.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(block.toUtf8());
            file.close();
            const auto read = ReadOfficeSettings(file.fileName());
            EXPECT_TRUE(std::holds_alternative<OfficeSettings>(read))
                << page.toStdString() << ":" << first + 1 << ": "
                << std::get<QString>(read).toStdString();
            ++blocks;
        }
    }
    // Change this number when the documentation gains or loses such a block.
    EXPECT_EQ(blocks, 2);
}

}  // namespace
