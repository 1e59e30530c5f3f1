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
// Each thread reaches the operator its own way: the exchanges' thread holds its boxes back until
// the exchange has ended.
thread_local Notices* installed = &silent;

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
