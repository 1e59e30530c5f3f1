// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// How the code below the window reaches the operator: a beep and the two kinds of modal box.
// The window installs its own at start-up; tests install a recorder.
class Notices {
  public:
    virtual ~Notices() = default;
    virtual void Beep() = 0;
    virtual void ShowWarning(std::string_view title, std::string_view text) = 0;
    virtual void ShowError(std::string_view title, std::string_view text) = 0;
};

// The titles of the two kinds of box.
inline constexpr std::string_view WarningTitle = "Warning";
inline constexpr std::string_view ErrorTitle = "Error";

// Until something is installed, notices go nowhere. The caller keeps the object alive.
void InstallNotices(Notices& notices);
void UninstallNotices();
Notices& CurrentNotices();
