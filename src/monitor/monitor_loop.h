// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "controller/controller_state.h"
#include "controller/exchange_runner.h"
#include "controller/line_work.h"
#include "curing/stored_reading.h"

// Each tick's start against its deadline, when QT_LOGGING_RULES=ovladani.monitor.debug=true.
Q_DECLARE_LOGGING_CATEGORY(lcMonitor)

// The monitor's loop: a status read at start and every hour, a readings poll every period on
// deadlines counted from the start, so that the polls never drift. Each poll or status read
// that stores readings is said once; each that stores nothing too. A port held by another
// program for a moment is tried again within the second. An episode of failures is said from the
// exchange's outcome, in the log's language: the device link's boxes and beeps are for an
// operator at a screen, and go to whatever notices the program installed (the monitor, none).
//
// Other work shares the line one exchange at a time, in the order it came, never in the middle
// of a poll: it waits for the poll on the line, and a poll whose deadline passes while other work
// holds the line runs right after it, late rather than failed.
class MonitorLoop final : public QObject {
    Q_OBJECT

  public:
    using Clock = std::chrono::steady_clock;

    struct Timing {
        std::chrono::milliseconds period{60'000};
        std::chrono::milliseconds statusEvery{3'600'000};
        std::chrono::milliseconds retryFor{1000};
        std::chrono::milliseconds retryAfter{100};
        // A controller answers within milliseconds; a shorter wait than the window's lets a
        // stop end the exchange in progress well within the three seconds a service manager
        // gives.
        ExchangeSettings exchange{.timeLimit = std::chrono::milliseconds(1000)};
    };

    // Reports link failures and their end through `say`, one line each per episode.
    MonitorLoop(
        Timing timing, std::function<void(const QString&)> say,
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); });

    void Start();
    // No exchange starts after this; `stopped` runs once the exchange in progress has ended.
    void Stop(std::function<void()> stopped);
    void RunOnLine(LineWork work);

  signals:
    void ReadingStored(const StoredReading& reading);
    void PollFailed(const QDateTime& when);

  private:
    void Tick();
    void Exchange(bool status, Clock::time_point tickStart);
    void Ended(bool status, Clock::time_point tickStart, ExchangeOutcome outcome,
               std::shared_ptr<ControllerStatus> result);
    void ScheduleNext();
    // Starts what waits for the line, once it is free: a late poll first, then other work.
    void RunWaiting();
    void RunWork(Clock::time_point started);
    void WorkEnded(Clock::time_point started, ExchangeOutcome outcome);
    void Store(const QDateTime& when, const ControllerStatus& status, StoredReading::Kind kind);
    // A port held by another program for a moment: true when the exchange is tried again.
    bool TryAgainSoon(ExchangeOutcome outcome, Clock::time_point started,
                      std::function<void()> again);

    Timing timing_;
    std::function<void(const QString&)> say_;
    std::function<QDateTime()> now_;
    ControllerStatus held_;
    Clock::time_point start_;
    long long tick_ = 0;
    Clock::time_point nextStatus_;
    bool failing_ = false;  // in an episode of link failures
    bool onLine_ = false;   // an exchange runs, or waits to be tried again
    bool pollDue_ = false;  // a poll's deadline passed while other work held the line
    std::deque<LineWork> work_;
    bool stopping_ = false;
    std::function<void()> stopped_;
    QTimer timer_;
    // Last, so that the exchange in progress ends before anything it reports to is gone.
    ExchangeRunner exchanges_;
};
