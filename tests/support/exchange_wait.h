// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>

#include "window/pokus1.h"

// Lets the window's event loop run until the exchange it started has ended and the rest of its
// handler has run.
inline void WaitForExchange(const TForm1& form) {
    const QDeadlineTimer deadline(30000);
    while (form.ExchangeRunning() && !deadline.hasExpired()) QTest::qWait(1);
    EXPECT_FALSE(form.ExchangeRunning()) << "the exchange did not end";
}

// One tick of the polling loop, to its end.
inline void Tick(TForm1& form) {
    form.Timer2Timer();
    WaitForExchange(form);
}
