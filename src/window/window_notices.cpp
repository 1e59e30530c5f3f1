// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window_notices.h"

#include <QApplication>
#include <algorithm>

WindowNotices::~WindowNotices() {
    for (const QPointer<QMessageBox>& box : open_) delete box.data();
}

void WindowNotices::Beep() {
    QApplication::beep();
}

void WindowNotices::ShowWarning(const QString& title, const QString& text) {
    Show(QMessageBox::Warning, title, text);
}

void WindowNotices::ShowError(const QString& title, const QString& text) {
    Show(QMessageBox::Critical, title, text);
}

bool WindowNotices::Showing(const QString& title, const QString& text) const {
    return std::any_of(open_.begin(), open_.end(), [&](const QPointer<QMessageBox>& box) {
        return box && box->isVisible() && box->windowTitle() == title && box->text() == text;
    });
}

void WindowNotices::Show(QMessageBox::Icon icon, const QString& title, const QString& text) {
    if (Showing(title, text)) return;
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    // Owned by the operator window, or by this object while there is none.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner_.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_.emplace_back(box);
    box->open();
}
