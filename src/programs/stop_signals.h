// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <signal.h>

#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// A service's stop signals, SIGTERM and SIGINT, read from a descriptor in the event loop, so that
// they end it between two pieces of its work. Made first in main: they are blocked then, before
// any thread starts, so that no thread takes them.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // From now on `stop` runs, in the event loop, at the first stop signal. The system's reason
    // when the descriptor cannot be made.
    std::optional<QString> Take(std::function<void()> stop);

  private:
    sigset_t signals_{};
    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};
