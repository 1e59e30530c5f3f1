// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link_log.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "link/D2XXUnit.h"
#include "link/serial_driver.h"
#include "recording_notices.h"

namespace {

QStringList* captured = nullptr;

void Capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (captured && QLatin1StringView(context.category) == QLatin1StringView("ovladani.link"))
        captured->append(message);
}

// Catches what the link writes to its logging category while the test runs.
class LinkLogTest : public testing::Test {
  protected:
    void SetUp() override {
        captured = &messages;
        previous = qInstallMessageHandler(Capture);
        InstallNotices(notices);
    }
    void TearDown() override {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        captured = nullptr;
        UninstallNotices();
        ftdi::InstallDriver(nullptr);
    }

    QStringList messages;
    QtMessageHandler previous = nullptr;
    RecordingNotices notices;
};

TEST_F(LinkLogTest, APortThatCannotBeOpenedGivesTheSystemsReasonBesideTheBox) {
    ftdi::InstallDriver(std::make_shared<SerialDriver>(QStringLiteral("/dev/ovladani-none")));
    EXPECT_NE(OpenDevice(), ftdi::status::Ok);
    EXPECT_EQ(notices.events,
              (std::vector<std::string>{"beep", "warning: Není připojené zařízení!"}));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("/dev/ovladani-none")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("No such file or directory")) << messages[0].toStdString();
}

// With a port given, it stands for index 0 and no other index has a converter, whatever this
// machine has plugged in.
TEST_F(LinkLogTest, NoConverterAtAnIndexSaysWhereToLook) {
    SerialDriver driver(QStringLiteral("/dev/null"));
    ftdi::Handle handle = nullptr;
    EXPECT_EQ(driver.Open(1, &handle), ftdi::status::DeviceNotFound);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("device index 1")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("--list-ports")) << messages[0].toStdString();
}

// A name of its own: Qt locks a port by its name before it opens it, and a test that runs beside
// this one with the same name could hold that lock at the moment.
TEST_F(LinkLogTest, TracesEveryDriverCallWithItsStatusOnlyWhenAskedTo) {
    ftdi::InstallDriver(std::make_shared<SerialDriver>(QStringLiteral("/dev/ovladani-untraced")));
    SetDeviceBaudRate();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'\n').toStdString();

    QLoggingCategory::setFilterRules(QStringLiteral("ovladani.link.debug=true"));
    OpenDevice();
    SetDeviceBaudRate();
    EXPECT_TRUE(messages.contains("FT_Open(0) -> 2")) << messages.join(u'\n').toStdString();
    EXPECT_TRUE(messages.contains("FT_SetBaudRate(0) -> 1")) << messages.join(u'\n').toStdString();
}

}  // namespace
