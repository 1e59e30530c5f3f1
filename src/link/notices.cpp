// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/notices.h"

namespace {

class SilentNotices final : public Notices {
  public:
    void Beep() override {}
    void ShowWarning(const QString&, const QString&) override {}
    void ShowError(const QString&, const QString&) override {}
    bool Showing(const QString&, const QString&) const override { return false; }
};

SilentNotices silent;
Notices* installed = &silent;

}  // namespace

void InstallNotices(Notices& notices) {
    installed = &notices;
}
void UninstallNotices() {
    installed = &silent;
}
Notices& CurrentNotices() {
    return *installed;
}
