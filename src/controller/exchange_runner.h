// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QThread>
#include <functional>

#include "controller/protocol.h"

// Runs the controller's exchanges on a thread of their own, one at a time, so that no wait for
// the controller holds the window: the window's thread only starts an exchange and is told when
// it has ended. Beeps sound as they come; the boxes an exchange raises are shown only once it
// has ended and the device is closed, through the notices installed on the starting thread.
class ExchangeRunner final : public QObject {
    Q_OBJECT

  public:
    explicit ExchangeRunner(ExchangeSettings settings = {});
    // Lets the exchange in progress end (within its time limits) and stops the thread.
    ~ExchangeRunner() override;
    ExchangeRunner(const ExchangeRunner&) = delete;
    ExchangeRunner& operator=(const ExchangeRunner&) = delete;

    // Runs `body` inside ControllerExchange; `done` runs on the starting thread once the
    // exchange has ended and its boxes are shown. False, with nothing run or shown, while an
    // exchange is still running.
    bool Start(std::function<void()> body, std::function<void(ExchangeOutcome)> done);
    bool Running() const { return running_; }
    // For the exchanges started from now on.
    void UseSettings(ExchangeSettings settings) { settings_ = settings; }

  private:
    ExchangeSettings settings_;
    QThread thread_;
    QObject worker_;  // lives on thread_: what is queued to it runs there
    bool running_ = false;
};
