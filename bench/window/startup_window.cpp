// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own start, up to its window shown and drawn, then an end: what start-up costs.
#include <QApplication>
#include <QTimer>

#include "link/serial_driver.h"
#include "window/pokus1.h"
#include "window/window_notices.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ftdi::InstallDriver(std::make_shared<SerialDriver>());
    WindowNotices notices;
    InstallNotices(notices);
    TForm1 Form1(WindowEnvironment{.notices = notices});
    Form1.show();
    // Drawn, not only mapped: rendering the first frame is part of showing a window.
    QTimer::singleShot(0, &application, [&] {
        Form1.grab();
        QApplication::quit();
    });
    const int status = QApplication::exec();
    UninstallNotices();
    return status;
}
