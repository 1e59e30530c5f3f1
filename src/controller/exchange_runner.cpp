// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/exchange_runner.h"

#include <QLoggingCategory>
#include <vector>

#include "link/notices.h"

namespace {

// Queues each exchange to a worker object on a second thread, then queues its ending back to the
// runner's own thread. Meanwhile DeferredNotices stands in for the installed notices, passing
// beeps on and collecting boxes. The ending shows those boxes, clears the running flag and calls
// the callback. The flag is touched just by Start and that ending, so it needs no lock as long as
// Start is called on the runner's thread.
Q_LOGGING_CATEGORY(exchangeLog, "ovladani.exchange")

// The notices of an exchange on its own thread: beeps go on at once, boxes wait for the end.
class DeferredNotices final : public Notices {
  public:
    struct Box {
        bool warning;
        QString title;
        QString text;
    };

    explicit DeferredNotices(Notices& screen) : screen_(screen) {}

    void Beep() override { screen_.Beep(); }
    void ShowWarning(const QString& title, const QString& text) override {
        Hold({true, title, text});
    }
    void ShowError(const QString& title, const QString& text) override {
        Hold({false, title, text});
    }
    // A held box counts as showing, so the same warning raised twice in one exchange is kept once.
    bool Showing(const QString& title, const QString& text) const override {
        return screen_.Showing(title, text) ||
               std::any_of(held_.begin(), held_.end(),
                           [&](const Box& box) { return box.title == title && box.text == text; });
    }

    std::vector<Box> Held() { return std::move(held_); }

  private:
    void Hold(Box box) {
        if (!Showing(box.title, box.text)) held_.push_back(std::move(box));
    }

    Notices& screen_;
    std::vector<Box> held_;
};

}  // namespace

ExchangeRunner::ExchangeRunner(ExchangeSettings settings) : settings_(settings) {
    thread_.setObjectName(QStringLiteral("exchanges"));
    worker_.moveToThread(&thread_);
    thread_.start();
}

ExchangeRunner::~ExchangeRunner() {
    // quit takes effect once the worker's current call returns; wait then holds destruction until
    // the thread no longer uses the members.
    thread_.quit();
    thread_.wait();
}

bool ExchangeRunner::Start(std::function<void()> body, std::function<void(ExchangeOutcome)> done) {
    if (running_) return false;
    running_ = true;
    Notices& screen = CurrentNotices();
    QMetaObject::invokeMethod(
        &worker_,
        [this, &screen, settings = settings_, body = std::move(body),
         done = std::move(done)]() mutable {
            DeferredNotices deferred(screen);
            InstallNotices(deferred);
            // Stands if the body throws, so the callback still runs and the runner is freed.
            ExchangeOutcome outcome = ExchangeOutcome::LinkFailed;
            try {
                outcome = ControllerExchange(body, settings);
            } catch (const std::exception& error) {
                qCWarning(exchangeLog) << "the exchange ended with an error:" << error.what();
            }
            UninstallNotices();
            QMetaObject::invokeMethod(
                this,
                [this, &screen, boxes = deferred.Held(), done = std::move(done), outcome] {
                    for (const DeferredNotices::Box& box : boxes) {
                        if (box.warning)
                            screen.ShowWarning(box.title, box.text);
                        else
                            screen.ShowError(box.title, box.text);
                    }
                    // Cleared before the callback, so that the callback itself may start the next
                    // exchange.
                    running_ = false;
                    done(outcome);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}
