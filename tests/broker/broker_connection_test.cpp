// SPDX-License-Identifier: GPL-3.0-or-later
#include "broker/broker_connection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Checks how ResolveBroker turns broker settings into either a connection or one line saying why
// not. The fixture supplies a temporary folder for password and certificate files and an
// environment of its own, and Resolve passes both the settings and that environment on under the
// fixed name "strop". Single tests cover the accepted settings and the rule for passwords without
// TLS, while a table of Refused cases covers the exact wording of each refusal. No broker is
// contacted: the tests look only at the returned variant.
class BrokerConnectionTest : public testing::Test {
  public:
    // Returns the full path of the written file. The local QFile closes as it goes out of scope,
    // so the content is on disk before ResolveBroker reads it. Public, like the folder, because
    // the table's lambdas call it from outside the class.
    QString File(const QString& name, const QByteArray& content) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    std::variant<BrokerConnection, QString> Resolve(const BrokerSettings& settings,
                                                    Publisher publisher = Publisher::Monitor) {
        return ResolveBroker(settings, "strop", publisher, environment);
    }

    QTemporaryDir folder;
    // Starts empty, so a password variable set in the developer's shell cannot change a result.
    QProcessEnvironment environment;
};

TEST_F(BrokerConnectionTest, TlsWithACaAndAPasswordFromAFile) {
    BrokerSettings settings;
    settings.url = "mqtts://broker.example.org";
    settings.user = "strop";
    settings.passwordFile = File("password", "s3cret\n");
    // Only the opening line of a certificate: resolving accepts it, so the content is not checked
    // at this stage.
    settings.caFile = File("ca.pem", "-----BEGIN CERTIFICATE-----\n");
    const auto resolved = Resolve(settings);
    // The streamed text is evaluated only when the assertion fails, which is when the variant does
    // hold a QString; on success std::get<QString> would throw.
    ASSERT_TRUE(std::holds_alternative<BrokerConnection>(resolved))
        << std::get<QString>(resolved).toStdString();
    const BrokerConnection& connection = std::get<BrokerConnection>(resolved);
    EXPECT_EQ(connection.host, "broker.example.org");
    // The url names no port, so this is the default for mqtts.
    EXPECT_EQ(connection.port, 8883);
    EXPECT_TRUE(connection.tls);
    // The file ends in a newline, which must not become part of the password.
    EXPECT_EQ(connection.password, QByteArray("s3cret"));
    EXPECT_EQ(connection.clientId, "ovladani-monitor-strop");
    EXPECT_EQ(connection.topicPrefix, "ovladani");
}

TEST_F(BrokerConnectionTest, ThePasswordMayComeFromTheEnvironmentAndTheWindowHasItsOwnId) {
    // No password file is set here, so the variable is the only source.
    environment.insert(PasswordVariable, "from-env");
    BrokerSettings settings;
    settings.url = "mqtt://127.0.0.1:1884";
    settings.user = "strop";
    const auto resolved = Resolve(settings, Publisher::Window);
    ASSERT_TRUE(std::holds_alternative<BrokerConnection>(resolved))
        << std::get<QString>(resolved).toStdString();
    const BrokerConnection& connection = std::get<BrokerConnection>(resolved);
    EXPECT_EQ(connection.port, 1884);
    EXPECT_FALSE(connection.tls);
    EXPECT_EQ(connection.password, QByteArray("from-env"));
    // The publisher is part of the id because an MQTT broker drops the older of two clients that
    // share one; the monitor and the window can thus be connected together.
    EXPECT_EQ(connection.clientId, "ovladani-window-strop");
}

// One row of the table: a label, the change that spoils otherwise good settings, and the exact
// line expected back.
struct Refused {
    const char* what;
    std::function<void(BrokerSettings&, BrokerConnectionTest&)> set;
    const char* line;  // with FOLDER for the test's folder
    // GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
    // bytes of the row.
    friend void PrintTo(const Refused& c, std::ostream* out) { *out << c.what; }
};

class RefusedBrokerTest : public BrokerConnectionTest,
                          public testing::WithParamInterface<Refused> {};

TEST_P(RefusedBrokerTest, SaysWhyInOneLineWithoutThePassword) {
    BrokerSettings settings;
    // Good settings by themselves: TLS, no user and no files. Each row then breaks one rule, so
    // the expected line can come from that rule alone.
    settings.url = "mqtts://broker.example.org";
    GetParam().set(settings, *this);
    const auto resolved = Resolve(settings);
    ASSERT_TRUE(std::holds_alternative<QString>(resolved));
    const QString line = std::get<QString>(resolved);
    // The temporary folder has a new name in each run, so the path is filled in here.
    EXPECT_EQ(line, QString::fromUtf8(GetParam().line).replace("FOLDER", folder.path()));
    EXPECT_FALSE(line.contains("s3cret"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedBrokerTest,
    testing::Values(
        Refused{"a password in the clear to another host",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    s.url = "mqtt://broker.example.org";
                    s.user = "strop";
                    s.passwordFile = t.File("password", "s3cret");
                },
                "[mqtt] url: mqtt://broker.example.org would carry the password in the clear to "
                "broker.example.org; use mqtts://, or set allow_plain_password = true"},
        Refused{"a missing CA file",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    // A path in the folder where nothing was written.
                    s.caFile = t.folder.filePath("none.pem");
                },
                "[mqtt] ca_file FOLDER/none.pem: No such file or directory"},
        Refused{"a CA file without TLS",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    // A loopback host without a password, so the only thing wrong is a CA file
                    // beside a url without TLS.
                    s.url = "mqtt://localhost";
                    s.caFile = t.File("ca.pem", "x");
                },
                "[mqtt] ca_file: goes with an mqtts:// url, not mqtt://localhost"},
        Refused{"a certificate without its key",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    // The certificate exists and the key stays unset, so the refusal is about the
                    // missing half of the pair.
                    s.certFile = t.File("cert.pem", "x");
                },
                "[mqtt] cert_file and key_file: give both or neither"},
        Refused{"a password without a user",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    // The file is readable; what is missing is the user.
                    s.passwordFile = t.File("password", "s3cret");
                },
                "a password needs a user: give [mqtt] user or --mqtt-user"},
        Refused{"a password file that cannot be read",
                [](BrokerSettings& s, BrokerConnectionTest& t) {
                    // With a user given, the check for a password without one does not apply and
                    // the unreadable file is what gets reported.
                    s.user = "strop";
                    s.passwordFile = t.folder.filePath("none");
                },
                "[mqtt] password_file FOLDER/none: No such file or directory"},
        Refused{"a malformed url",
                [](BrokerSettings& s, BrokerConnectionTest&) { s.url = "broker:1883"; },
                "--mqtt: \"broker:1883\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"}));

TEST_F(BrokerConnectionTest, APlainPasswordMayGoToTheLoopbackOrWhereTheFileAllowsIt) {
    for (const char* url : {"mqtt://localhost", "mqtt://127.0.0.1", "mqtt://[::1]"}) {
        BrokerSettings settings;
        settings.url = url;
        settings.user = "strop";
        // Written anew in each round; opening for writing empties the old file first.
        settings.passwordFile = File("password", "s3cret");
        EXPECT_TRUE(std::holds_alternative<BrokerConnection>(Resolve(settings))) << url;
    }
    BrokerSettings allowed;
    allowed.url = "mqtt://broker.example.org";
    allowed.user = "strop";
    allowed.passwordFile = File("password", "s3cret");
    allowed.allowPlainPassword = true;
    EXPECT_TRUE(std::holds_alternative<BrokerConnection>(Resolve(allowed)));
    // The same settings without the permission, so in the loop below the host alone decides.
    allowed.allowPlainPassword = false;
    // A name that begins like the loopback, and addresses of the site's own network, are
    // other hosts: the password would cross a wire.
    for (const char* url : {"mqtt://127.0.0.1.example.org", "mqtt://192.168.1.20",
                            "mqtt://10.0.0.1", "mqtt://128.0.0.1", "mqtt://[fe80::1]"}) {
        allowed.url = url;
        EXPECT_TRUE(std::holds_alternative<QString>(Resolve(allowed))) << url;
    }
}

}  // namespace
