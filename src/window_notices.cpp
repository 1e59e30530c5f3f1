// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_notices.h"

#include <QApplication>
#include <QMessageBox>

namespace {

void ShowBox(QMessageBox::Icon icon, std::string_view title, std::string_view text) {
    QMessageBox box(icon, QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

}  // namespace

void WindowNotices::Beep() {
    QApplication::beep();
}

void WindowNotices::ShowWarning(std::string_view title, std::string_view text) {
    ShowBox(QMessageBox::Warning, title, text);
}

void WindowNotices::ShowError(std::string_view title, std::string_view text) {
    ShowBox(QMessageBox::Critical, title, text);
}
