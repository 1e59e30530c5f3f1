// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <functional>

// Runs the event loop until `done` holds; false when `limit` passed first. Qt's QTRY_ macros
// cannot serve here: a failing one records its failure with QTest and returns from the test,
// which Google Test then counts as passed.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QTest::qWait(10);
    }
    return true;
}
