// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

// Blocks SIGTERM and SIGINT in the calling thread, then lets a signalfd and a notifier turn the
// first of them into a call of the given function. One that arrives before Take stays pending and
// is read afterwards.
StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

StopSignals::~StopSignals() {
    // The notifier goes first, so that it never watches a closed descriptor.
    notifier_.reset();
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<QString> StopSignals::Take(std::function<void()> stop) {
    descriptor_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (descriptor_ < 0) return qt_error_string(errno);
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, stop = std::move(stop)] {
        signalfd_siginfo signal{};
        [[maybe_unused]] const auto ignored = ::read(descriptor_, &signal, sizeof signal);
        notifier_->setEnabled(false);
        stop();
    });
    return std::nullopt;
}
