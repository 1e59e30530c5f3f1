// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

struct ca_context;

// A sound of the desktop's sound theme, named by its event ("bell"). Playing starts it and
// returns at once; it never waits for the sound to end.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    // False when it cannot be played: no sound server, no theme, no such sound.
    virtual bool Play(const char* eventId) = 0;
};

// The freedesktop sound theme through libcanberra, connected at the first sound.
class ThemeSoundPlayer final : public SoundPlayer {
  public:
    ThemeSoundPlayer() = default;
    ThemeSoundPlayer(const ThemeSoundPlayer&) = delete;
    ThemeSoundPlayer& operator=(const ThemeSoundPlayer&) = delete;
    ~ThemeSoundPlayer() override;

    bool Play(const char* eventId) override;

  private:
    std::mutex mutex_;
    ca_context* context_ = nullptr;
};
