// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>
#include <vector>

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
    // One entry per Notify call, in arrival order, replacements included; the icon and the actions
    // are not kept.
    std::vector<Call> calls;

  public slots:
    uint Notify(const QString& application, uint replaces, const QString& /*icon*/,
                const QString& title, const QString& text, const QStringList& /*actions*/,
                const QVariantMap& hints, int timeout) {
        calls.push_back({application, replaces, title, text, hints, timeout});
        // A non-zero `replaces` comes back unchanged as the id. Otherwise the id is 40 plus the
        // number of calls so far, this one included because it was recorded first: `replaces` of
        // 0, 41, 0 gives 41, 41, 43.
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
        // Closing flushes the buffered text, so the daemon started next reads a complete file.
        config.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(),
                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        EXPECT_TRUE(daemon_.waitForStarted(5000)) << daemon_.errorString().toStdString();
        // Output may arrive in pieces, so this waits for a whole line. It gives up when 5 seconds
        // pass without new output or the daemon ends.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        EXPECT_FALSE(address_.isEmpty());
    }
    ~PrivateBus() {
        // Qt holds a named connection until it is disconnected by name, even after the returned
        // object is gone, so each is dropped here before its bus stops.
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    QDBusConnection Connect(const QString& name) {
        // Remembered for the destructor. Asking for a name still connected returns that same
        // connection, so separate peers need different names.
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};
