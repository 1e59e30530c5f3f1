// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/notices.h"

namespace {

class SilentNotices final : public Notices {
  public:
    void Beep() override {}
    void ShowWarning(std::string_view, std::string_view) override {}
    void ShowError(std::string_view, std::string_view) override {}
    bool Showing(std::string_view, std::string_view) const override { return false; }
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
