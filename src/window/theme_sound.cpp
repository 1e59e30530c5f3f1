// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/theme_sound.h"

#include <canberra.h>
#include <fcntl.h>
#include <unistd.h>

#include <QLoggingCategory>

namespace {

// Starts one named event of the sound theme and reports whether that worked. The first Play
// connects to the sound library, later calls reuse the connection in context_, and the destructor
// gives it back. QuietStderr covers creating, playing and destroying alike.
Q_LOGGING_CATEGORY(lcSound, "ovladani.sound")

// Without a sound server the sound library's ALSA backend prints its own lines on stderr, which
// are of no use on the operator's terminal. While it lives, stderr goes nowhere.
class QuietStderr {
  public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)), nowhere_(::open("/dev/null", O_WRONLY)) {
        // Without a saved copy there would be no way back, so stderr then stays as it is.
        if (saved_ >= 0 && nowhere_ >= 0) ::dup2(nowhere_, STDERR_FILENO);
    }
    ~QuietStderr() {
        if (saved_ >= 0 && nowhere_ >= 0) ::dup2(saved_, STDERR_FILENO);
        if (saved_ >= 0) ::close(saved_);
        if (nowhere_ >= 0) ::close(nowhere_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_;
    int nowhere_;
};

}  // namespace

ThemeSoundPlayer::~ThemeSoundPlayer() {
    if (!context_) return;
    const QuietStderr quiet;
    ca_context_destroy(context_);
}

bool ThemeSoundPlayer::Play(const char* eventId) {
    // Taken before stderr is silenced and so released after it is restored; otherwise a second
    // Play could save the null device as its stderr.
    const std::lock_guard lock(mutex_);
    const QuietStderr quiet;
    int status = CA_SUCCESS;
    if (!context_) {
        status = ca_context_create(&context_);
        if (status == CA_SUCCESS)
            status = ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Ovládání",
                                             CA_PROP_APPLICATION_ID, "ovladani", nullptr);
        // Dropping a half-made context lets the next Play connect afresh.
        if (status != CA_SUCCESS) {
            if (context_) ca_context_destroy(context_);
            context_ = nullptr;
        }
    }
    if (status == CA_SUCCESS)
        status = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId, nullptr);
    if (status != CA_SUCCESS) {
        qCDebug(lcSound, "the sound theme's \"%s\" cannot be played: %s", eventId,
                ca_strerror(status));
        return false;
    }
    return true;
}
