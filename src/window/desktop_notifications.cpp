// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

// Sends notices over D-Bus without blocking, with at most one call in flight for each key. Show
// sends at once or, while a call is out, parks the notice; the reply handler stores the service's
// id and sends what was parked. Both share failureLogged_, so a lasting failure is logged once.
Q_LOGGING_CATEGORY(lcNotifications, "ovladani.notifications")

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

// The urgency levels of freedesktop notifications.
constexpr uchar NormalUrgency = 1;
// The hint must travel as a D-Bus byte, hence uchar.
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
    Shown& shown = shown_[key];
    if (shown.waiting) {
        // Only the newest survives: B and then C arriving during A's call leave just C.
        shown.next = Notice{title, text, urgent};
        return;
    }
    Send(key, {title, text, urgent});
}

void DesktopNotifications::Send(const QString& key, const Notice& notice) {
    Shown& shown = shown_[key];
    shown.waiting = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // Id 0 asks for a new notification, another id replaces that one; a timeout of 0 never
    // expires, -1 leaves it to the desktop.
    call << QStringLiteral("ovladani") << shown.id << QStringLiteral("ovladani") << notice.title
         << notice.text << QStringList()
         << QVariantMap{{QStringLiteral("urgency"),
                         QVariant::fromValue(notice.urgent ? CriticalUrgency : NormalUrgency)},
                        {QStringLiteral("desktop-entry"), QStringLiteral("ovladani")}}
         << (notice.urgent ? 0 : -1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Looked up by key again, as the handler runs long after Send returned.
                Shown& shown = shown_[key];
                shown.waiting = false;
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    if (!failureLogged_)
                        qCInfo(lcNotifications)
                            << "the desktop shows no notifications:" << reply.error().message();
                    failureLogged_ = true;
                } else {
                    // A success lets a later failure be logged again.
                    failureLogged_ = false;
                    shown.id = reply.value();
                }
                // The parked notice is cleared before Send, or it would go out again after the
                // next reply.
                if (shown.next) Send(key, *std::exchange(shown.next, std::nullopt));
            });
}
