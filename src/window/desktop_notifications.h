// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcNotifications)

// Notices on the desktop through the freedesktop notification service, for what must reach the
// operator even when the window is hidden: they never take the focus nor cover a control, and a
// desktop without the service simply shows none. Calls never wait for the service.
class DesktopNotifications final : public QObject {
    Q_OBJECT

  public:
    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

    // A notice with the key of one shown before takes its place. An urgent one stays until the
    // operator closes it.
    void Show(const QString& key, const QString& title, const QString& text, bool urgent);

  private:
    struct Notice {
        QString title;
        QString text;
        bool urgent;
    };
    // A key's notices go out one after the other: the next needs the service's id of the last.
    struct Shown {
        uint id = 0;
        bool waiting = false;
        std::optional<Notice> next;
    };

    void Send(const QString& key, const Notice& notice);

    QDBusConnection bus_;
    std::map<QString, Shown> shown_;
    bool failureLogged_ = false;
};
