// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/pokus1.h"

// A window environment whose clock stands at 9:05:07 on 25.3.2010, in a locale that writes
// "9:05:07", "25.3.2010" and a decimal comma; the window's notices go to `notices`.
inline WindowEnvironment FixedEnvironment(Notices& notices) {
    WindowEnvironment environment{.notices = notices};
    environment.now = [] {
        return QDateTime(QDate(2010, 3, 25), QTime(9, 5, 7));
    };
    environment.clockFormat = ClockFormat{.shortDateFormat = "d.M.yyyy"};
    environment.decimalSeparator = ",";
    return environment;
}
