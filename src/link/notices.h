// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// How the code below the window reaches the operator: a beep and the two kinds of modal box.
// The window installs its own at start-up; tests install a recorder.
//
// A box left open stops nothing: showing one returns at once. A box whose title and text are on
// the screen already is not opened a second time, so that a night of failed polls leaves one
// box, not a stack of them.
class Notices {
  public:
    virtual ~Notices() = default;
    virtual void Beep() = 0;
    virtual void ShowWarning(const QString& title, const QString& text) = 0;
    virtual void ShowError(const QString& title, const QString& text) = 0;
    // Whether this box is on the screen now; a beep that comes with a box comes only with it.
    // Beep and Showing may be called from any thread.
    virtual bool Showing(const QString& title, const QString& text) const = 0;
};

// The titles of the two kinds of box.
inline const QString WarningTitle = QStringLiteral("Warning");
inline const QString ErrorTitle = QStringLiteral("Error");

// For the calling thread. Until something is installed, notices go nowhere. The caller keeps the
// object alive.
void InstallNotices(Notices& notices);
void UninstallNotices();
Notices& CurrentNotices();
