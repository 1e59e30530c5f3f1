// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <optional>

#include "controller/controller_state.h"

// What a status read or a poll stored, at the moment it stored it: the one event that every
// receiver of a reading (the record, the chart, the watch) takes, with the values as the window
// holds them after the exchange.
struct StoredReading {
    enum class Kind { Status, Poll };

    QDateTime time;
    Kind kind = Kind::Poll;
    ControllerReadings readings;
    std::optional<ControllerSettings> settings;  // a status read carries them; a poll does not
};
