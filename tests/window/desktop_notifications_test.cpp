// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/desktop_notifications.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

namespace {

// Stands in for the desktop's notification service and keeps every call.
class StandInService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Call {
        QString application;
        uint replaces;
        QString title;
        QString text;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;

  public slots:
    uint Notify(const QString& application, uint replaces, const QString& /*icon*/,
                const QString& title, const QString& text, const QStringList& /*actions*/,
                const QVariantMap& hints, int timeout) {
        calls.push_back({application, replaces, title, text, hints, timeout});
        return replaces != 0 ? replaces : 40 + static_cast<uint>(calls.size());
    }
};

// A session bus of the test's own, so that no desktop of the machine running it is touched.
class PrivateBus {
  public:
    PrivateBus() {
        QFile config(folder_.filePath("bus.conf"));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                         .arg(folder_.path())
                         .toUtf8());
        config.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(),
                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        EXPECT_TRUE(daemon_.waitForStarted(5000)) << daemon_.errorString().toStdString();
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        EXPECT_FALSE(address_.isEmpty());
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    QDBusConnection Connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};

TEST(DesktopNotificationsTest, AnAlarmIsShownUrgentAndItsClearingTakesItsPlace) {
    PrivateBus bus;
    QDBusConnection service = bus.Connect(QStringLiteral("service"));
    ASSERT_TRUE(service.isConnected());
    StandInService standIn;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

    DesktopNotifications notifications(bus.Connect(QStringLiteral("window")));
    notifications.Show("concrete-cold", "strop: Beton je příliš studený", "Teplota betonu 4 °C",
                       true);
    notifications.Show("heater-idle", "strop: Topení nehřeje", "Proud 0 A", true);
    // Cleared before the service has said which notice the raise became: it still takes its place.
    notifications.Show("concrete-cold", "strop: pominulo – Beton je příliš studený",
                       "Teplota betonu 6 °C", false);
    QTRY_COMPARE_WITH_TIMEOUT(standIn.calls.size(), 3u, 5000);
    const StandInService::Call& raised = standIn.calls[0];
    EXPECT_EQ(raised.application, "ovladani");
    EXPECT_EQ(raised.replaces, 0u);
    EXPECT_EQ(raised.title, "strop: Beton je příliš studený");
    EXPECT_EQ(raised.text, "Teplota betonu 4 °C");
    EXPECT_EQ(raised.hints.value("urgency").toInt(), 2);
    EXPECT_EQ(raised.timeout, 0);  // stays until the operator closes it
    const StandInService::Call& cleared = standIn.calls[2];
    EXPECT_EQ(cleared.replaces, 41u);  // the first notice's id, not the heater's
    EXPECT_EQ(cleared.title, "strop: pominulo – Beton je příliš studený");
    EXPECT_EQ(cleared.hints.value("urgency").toInt(), 1);
    EXPECT_EQ(cleared.timeout, -1);
}

// A desktop without the service, or no bus at all, shows nothing and stops nothing.
TEST(DesktopNotificationsTest, WithoutTheServiceNothingIsShownAndNothingWaits) {
    PrivateBus bus;
    DesktopNotifications notifications(bus.Connect(QStringLiteral("lonely")));
    QElapsedTimer timer;
    timer.start();
    notifications.Show("concrete-cold", "a", "b", true);
    DesktopNotifications unconnected(QDBusConnection(QStringLiteral("never connected")));
    unconnected.Show("concrete-cold", "a", "b", true);
    EXPECT_LT(timer.elapsed(), 1000);
    QTest::qWait(200);  // the service's refusal arrives and is only logged
}

}  // namespace

#include "desktop_notifications_test.moc"
