// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "link/notices.h"
#include "window/theme_sound.h"

// Notices as the operator hears and sees them: the sound theme's bell, and message boxes over
// the operator window. A box blocks the window it belongs to, not the program: the polling loop
// and the record go on while it waits for its OK.
class WindowNotices final : public Notices {
  public:
    // The bell comes from `player`; where it cannot play, from `fallback`, the X bell.
    explicit WindowNotices(
        std::unique_ptr<SoundPlayer> player = std::make_unique<ThemeSoundPlayer>(),
        std::function<void()> fallback = &QApplication::beep);
    WindowNotices(const WindowNotices&) = delete;
    WindowNotices& operator=(const WindowNotices&) = delete;
    ~WindowNotices() override;

    // The window the boxes belong to, so that they open over it even while the operator works
    // in another program.
    void SetOwner(QWidget* owner) { owner_ = owner; }

    void Beep() override;
    void ShowWarning(const QString& title, const QString& text) override;
    void ShowError(const QString& title, const QString& text) override;
    bool Showing(const QString& title, const QString& text) const override;

  private:
    void Ring();
    void Show(QMessageBox::Icon icon, const QString& title, const QString& text);

    std::unique_ptr<SoundPlayer> player_;
    std::function<void()> fallback_;
    QObject bells_;  // bells asked for from another thread ring in its name, or not at all

    QPointer<QWidget> owner_;
    std::vector<QPointer<QMessageBox>> open_;  // a box deletes itself when it is closed
    // The title and text of each box on the screen, for the exchanges' thread to ask about.
    mutable std::mutex mutex_;
    std::vector<std::pair<QString, QString>> showing_;
};
