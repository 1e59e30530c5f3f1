// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/monitor_loop.h"

#include "controller/protocol.h"

// Shares one line between timed reads of the controller and queued work, a single exchange at a
// time. A tick starts a status read or a readings poll; its end stores or reports the result, sets
// the next deadline and lets waiting work run. onLine_ serves as the lock: it is set before an
// exchange starts, stays set through retries and is cleared once the outcome is final. All steps
// go on from callbacks, so a path that clears onLine_ must also reach RunWaiting, or the queue
// stands still.
Q_LOGGING_CATEGORY(lcMonitor, "ovladani.monitor", QtInfoMsg)

namespace {

QString CauseOf(ExchangeOutcome outcome) {
    switch (outcome) {
        case ExchangeOutcome::DeviceMissing:
            return QStringLiteral("the converter cannot be opened");
        case ExchangeOutcome::NoAnswer:
            return QStringLiteral("it does not answer");
        case ExchangeOutcome::LinkFailed:
            return QStringLiteral("a read or write on the line failed");
        case ExchangeOutcome::Busy:
            return QStringLiteral("another exchange holds the line");
        case ExchangeOutcome::Completed:
            break;
    }
    return QStringLiteral("the exchange failed");
}

}  // namespace

MonitorLoop::MonitorLoop(Timing timing, std::function<void(const QString&)> say,
                         std::function<QDateTime()> now)
    : timing_(timing), say_(std::move(say)), now_(std::move(now)), exchanges_(timing.exchange) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void MonitorLoop::Start() {
    start_ = Clock::now();
    nextStatus_ = start_;
    tick_ = 0;
    Tick();
}

// An exchange in progress is left to end, and Ended or WorkEnded then calls stopped_. In the pause
// before a retry no exchange runs, so stopped_ is called at once and the retry finds stopping_
// set.
void MonitorLoop::Stop(std::function<void()> stopped) {
    stopping_ = true;
    timer_.stop();
    stopped_ = std::move(stopped);
    if (!exchanges_.Running()) stopped_();
}

void MonitorLoop::RunOnLine(LineWork work) {
    if (stopping_) return;
    work_.push_back(std::move(work));
    RunWaiting();
}

void MonitorLoop::RunWaiting() {
    if (onLine_ || stopping_) return;
    if (pollDue_) {
        pollDue_ = false;
        Tick();
    } else if (!work_.empty()) {
        RunWork(Clock::now());
    }
}

// The item stays at the front of the queue while it runs, so a retry finds the same body.
// `started` is the first try's time, passed on unchanged so that the retries share one limit.
void MonitorLoop::RunWork(Clock::time_point started) {
    onLine_ = true;
    exchanges_.Start(work_.front().body,
                     [this, started](ExchangeOutcome outcome) { WorkEnded(started, outcome); });
}

void MonitorLoop::WorkEnded(Clock::time_point started, ExchangeOutcome outcome) {
    if (stopping_) {
        stopped_();
        return;
    }
    if (TryAgainSoon(outcome, started, [this, started] { RunWork(started); })) return;
    onLine_ = false;
    // Off the queue before done is called: done may call RunOnLine, which finds the line free and
    // starts whatever is at the front.
    const LineWork work = std::move(work_.front());
    work_.pop_front();
    if (const std::optional<ControllerStatus> status = work.done(outcome))
        Store(now_(), *status, StoredReading::Kind::Status);
    RunWaiting();
}

// Tries again while the next try falls within retryFor of the first. With 100 ms and 1000 ms, a
// failure after 850 ms makes 950 and is tried again; one after 950 ms makes 1050 and is final.
bool MonitorLoop::TryAgainSoon(ExchangeOutcome outcome, Clock::time_point started,
                               std::function<void()> again) {
    // The operator window holds the port for the moment of its own exchange.
    if (outcome != ExchangeOutcome::DeviceMissing ||
        Clock::now() + timing_.retryAfter - started > timing_.retryFor)
        return false;
    QTimer::singleShot(timing_.retryAfter, this, [this, again = std::move(again)] {
        if (!stopping_) again();
    });
    return true;
}

void MonitorLoop::Store(const QDateTime& when, const ControllerStatus& status,
                        StoredReading::Kind kind) {
    // The base of the next exchange. A poll replaces Readings alone, so its settings are not fresh
    // and go out as nullopt.
    held_ = status;
    emit ReadingStored({.time = when,
                        .kind = kind,
                        .readings = held_.Readings,
                        .settings = kind == StoredReading::Kind::Status
                                        ? std::optional(held_.Settings)
                                        : std::nullopt});
}

void MonitorLoop::Tick() {
    if (onLine_) {
        pollDue_ = true;
        return;
    }
    const Clock::time_point tickStart = Clock::now();
    qCDebug(lcMonitor).nospace() << "tick " << tick_ << " started "
                                 << std::chrono::duration<double, std::milli>(
                                        tickStart - (start_ + tick_ * timing_.period))
                                        .count()
                                 << " ms after its deadline";
    const bool status = tickStart >= nextStatus_;
    // Steps over the status times already missed, so a tick two hours late makes one status read,
    // not several.
    if (status) {
        while (nextStatus_ <= tickStart) nextStatus_ += timing_.statusEvery;
    }
    Exchange(status, tickStart);
}

void MonitorLoop::Exchange(bool status, Clock::time_point tickStart) {
    onLine_ = true;
    // The exchange fills a copy, so one that fails halfway leaves held_ as it was.
    auto result = std::make_shared<ControllerStatus>(held_);
    const auto body = status ? std::function<void()>([result] { *result = RequestStatus(*result); })
                             : std::function<void()>([result] {
                                   result->Readings = RequestReadings(result->Readings);
                               });
    exchanges_.Start(body, [this, status, tickStart, result](ExchangeOutcome outcome) {
        Ended(status, tickStart, outcome, result);
    });
}

void MonitorLoop::Ended(bool status, Clock::time_point tickStart, ExchangeOutcome outcome,
                        std::shared_ptr<ControllerStatus> result) {
    if (stopping_) {
        stopped_();
        return;
    }
    if (TryAgainSoon(outcome, tickStart,
                     [this, status, tickStart] { Exchange(status, tickStart); }))
        return;
    onLine_ = false;
    const QDateTime when = now_();
    if (outcome == ExchangeOutcome::Completed) {
        if (failing_) say_(QStringLiteral("the controller answers again"));
        failing_ = false;
        Store(when, *result, status ? StoredReading::Kind::Status : StoredReading::Kind::Poll);
    } else {
        // Of three failures in a row the first is said, even if the cause changes later;
        // PollFailed is emitted for each.
        if (!failing_)
            say_(QStringLiteral("no readings from the controller: %1").arg(CauseOf(outcome)));
        failing_ = true;
        // A status read that failed is tried again at the next tick.
        if (status) nextStatus_ = tickStart;
        emit PollFailed(when);
    }
    // The deadline is set before other work can take the line, so a tick due meanwhile is noted in
    // pollDue_.
    ScheduleNext();
    RunWaiting();
}

void MonitorLoop::ScheduleNext() {
    if (stopping_) return;
    const Clock::time_point now = Clock::now();
    // With a period of 60 s and tick_ going from 3 to 4, an exchange that ends 250 s after the
    // start has missed 240 s: 250 / 60 + 1 gives tick 5, due at 300 s.
    ++tick_;
    // An exchange that ran past the next deadline skips it: the deadlines stay where they were.
    if (start_ + tick_ * timing_.period <= now) tick_ = (now - start_) / timing_.period + 1;
    // Rounded up, since a tick a fraction early would also come before nextStatus_ and put the
    // status read off by a whole period.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(start_ + tick_ * timing_.period - now);
    timer_.start(wait);
}
