// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_notices.h"

#include <QApplication>
#include <algorithm>

namespace {

// Rings the application's beep and puts warnings and errors into message boxes that open without
// waiting for their OK. Both kinds go through Show, which first asks Showing, so a notice repeated
// while its box is up adds no second one.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// A box that is already gone has left a null pointer here, and deleting null does nothing.
WindowNotices::~WindowNotices() {
    for (const QPointer<QMessageBox>& box : open_) delete box.data();
}

void WindowNotices::Beep() {
    QApplication::beep();
}

void WindowNotices::ShowWarning(std::string_view title, std::string_view text) {
    Show(QMessageBox::Warning, title, text);
}

void WindowNotices::ShowError(std::string_view title, std::string_view text) {
    Show(QMessageBox::Critical, title, text);
}

bool WindowNotices::Showing(std::string_view title, std::string_view text) const {
    const QString boxTitle = Text(title);
    const QString boxText = Text(text);
    // The icon is not compared: an error worded like a visible warning counts as showing.
    return std::any_of(open_.begin(), open_.end(), [&](const QPointer<QMessageBox>& box) {
        return box && box->isVisible() && box->windowTitle() == boxTitle && box->text() == boxText;
    });
}

void WindowNotices::Show(QMessageBox::Icon icon, std::string_view title, std::string_view text) {
    if (Showing(title, text)) return;
    // Closed boxes have deleted themselves and left null pointers; clearing them here keeps the
    // list from growing.
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    // Owned by the operator window, or by this object while there is none.
    auto* box = new QMessageBox(icon, Text(title), Text(text), QMessageBox::Ok, owner_.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_.emplace_back(box);
    box->open();
}
