// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/desktop_notifications.h"

#include "notification_stand_in.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

namespace {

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
    ASSERT_TRUE(WaitUntil([&] { return standIn.calls.size() >= 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(standIn.calls.size(), 3u);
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
