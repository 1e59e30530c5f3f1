// SPDX-License-Identifier: GPL-3.0-or-later
// The least a Qt Widgets program does to show a window of the same size: the yardstick for the
// program's start-up.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("Ovládání"));
    window.resize(353, 541);
    window.show();
    // Drawn, not only mapped: rendering the first frame is part of showing a window.
    QTimer::singleShot(0, &application, [&] {
        window.grab();
        QApplication::quit();
    });
    return QApplication::exec();
}
