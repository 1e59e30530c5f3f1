// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/notices.h"

// Notices as the operator sees them: the system beep and modal message boxes over the active
// window.
class WindowNotices final : public Notices {
  public:
    void Beep() override;
    void ShowWarning(std::string_view title, std::string_view text) override;
    void ShowError(std::string_view title, std::string_view text) override;
};
