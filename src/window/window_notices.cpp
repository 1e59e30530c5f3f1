// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/window_notices.h"

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <array>

namespace {

// The link's own box texts, fixed where the link is (it knows nothing of languages): they are
// put in the window's language as they are shown. A text made with its values (a record's
// trouble) is already in it; one without a translation is shown as it is.
[[maybe_unused]] constexpr std::array FixedTexts{
    QT_TRANSLATE_NOOP("Notices", "Není připojené zařízení!"),
    QT_TRANSLATE_NOOP("Notices", "Zařízení neodpovídá."),
};

}  // namespace

WindowNotices::WindowNotices(std::unique_ptr<SoundPlayer> player, std::function<void()> fallback)
    : player_(std::move(player)), fallback_(std::move(fallback)) {}

WindowNotices::~WindowNotices() {
    for (const QPointer<QMessageBox>& box : open_) delete box.data();
}

// The bell rings on the application's thread, whichever thread asks for it; the asking thread
// does not wait for it.
void WindowNotices::Beep() {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        Ring();
    else
        QMetaObject::invokeMethod(
            &bells_, [this] { Ring(); }, Qt::QueuedConnection);
}

void WindowNotices::Ring() {
    if (!player_ || !player_->Play("bell")) fallback_();
}

void WindowNotices::ShowWarning(const QString& title, const QString& text) {
    Show(QMessageBox::Warning, title, text);
}

void WindowNotices::ShowError(const QString& title, const QString& text) {
    Show(QMessageBox::Critical, title, text);
}

bool WindowNotices::Showing(const QString& title, const QString& text) const {
    const std::lock_guard lock(mutex_);
    return std::find(showing_.begin(), showing_.end(), std::pair(title, text)) != showing_.end();
}

void WindowNotices::Show(QMessageBox::Icon icon, const QString& title, const QString& text) {
    if (Showing(title, text)) return;
    std::erase_if(open_, [](const QPointer<QMessageBox>& box) { return box.isNull(); });
    // Owned by the operator window, or by this object while there is none.
    auto* box = new QMessageBox(icon, title,
                                QCoreApplication::translate("Notices", text.toUtf8().constData()),
                                QMessageBox::Ok, owner_.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    open_.emplace_back(box);
    {
        const std::lock_guard lock(mutex_);
        showing_.emplace_back(title, text);
    }
    QObject::connect(box, &QDialog::finished, box, [this, title, text] {
        const std::lock_guard lock(mutex_);
        const auto found = std::find(showing_.begin(), showing_.end(), std::pair(title, text));
        if (found != showing_.end()) showing_.erase(found);
    });
    box->open();
}
