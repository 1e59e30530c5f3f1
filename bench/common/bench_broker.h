// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "loopback_port.h"

// A Mosquitto broker of the bench's own on a free loopback port, open to anyone, keeping nothing.
class BenchBroker {
  public:
    // The port is chosen first because the configuration names it. A queue limit of 0 means no
    // limit, so a long backlog is not dropped, and the user line keeps a broker started as root on
    // the current account.
    BenchBroker() : port_(FreeLoopbackPort()) {
        QFile config(folder_.filePath("mosquitto.conf"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n"
                                    "persistence false\nmax_queued_messages 0\nuser %2\n")
                         .arg(port_)
                         .arg(QString::fromLocal8Bit(getpwuid(geteuid())->pw_name))
                         .toUtf8());
    }
    ~BenchBroker() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    // Looks for mosquitto on the PATH, then tries the port every 10 ms. It returns after 5 s even
    // if no connection was taken.
    void Start() {
        process_.start("mosquitto", {"-c", folder_.filePath("mosquitto.conf")});
        process_.waitForStarted();
        // Ready once it takes a connection.
        const auto started = std::chrono::steady_clock::now();
        while (!LoopbackAccepts(port_) &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int Port() const { return port_; }

  private:
    // Declared before the process, so it is destroyed after it and the configuration outlives the
    // broker.
    QTemporaryDir folder_;
    int port_;
    QProcess process_;
};
