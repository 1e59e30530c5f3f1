// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifications, "ovladani.notifications")

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// The notification specification's urgency levels.
constexpr uchar NormalUrgency = 1;
constexpr uchar CriticalUrgency = 2;

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

void DesktopNotifications::Show(const QString& key, const QString& title, const QString& text,
                                bool urgent) {
    if (!bus_.isConnected()) {
        if (!failureLogged_)
            qCInfo(lcNotifications)
                << "no session bus, so no desktop notifications:" << bus_.lastError().message();
        failureLogged_ = true;
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    const auto replaces = shown_.find(key);
    call << QStringLiteral("ovladani") << (replaces == shown_.end() ? 0u : replaces->second)
         << QStringLiteral("ovladani") << title << text << QStringList()
         << QVariantMap{{QStringLiteral("urgency"),
                         QVariant::fromValue(urgent ? CriticalUrgency : NormalUrgency)},
                        {QStringLiteral("desktop-entry"), QStringLiteral("ovladani")}}
         << (urgent ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    if (!failureLogged_)
                        qCInfo(lcNotifications)
                            << "the desktop shows no notifications:" << reply.error().message();
                    failureLogged_ = true;
                    return;
                }
                failureLogged_ = false;
                shown_[key] = reply.value();
            });
}
