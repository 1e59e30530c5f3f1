// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/notices.h"

class QWidget;

// Notices as the operator sees them: the system beep and modal message boxes over the window.
class WindowNotices final : public Notices {
  public:
    explicit WindowNotices(QWidget* window) : window_(window) {}

    void Beep() override;
    void ShowWarning(std::string_view title, std::string_view text) override;
    void ShowError(std::string_view title, std::string_view text) override;

  private:
    QWidget* window_;
};
