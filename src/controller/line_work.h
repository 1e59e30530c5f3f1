// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>

#include "controller/controller_state.h"
#include "controller/exchange_runner.h"

// Work other than the polls that needs the controller's line (a command from the office).
struct LineWork {
    // Runs inside the controller's exchange, on the exchanges' thread.
    std::function<void()> body;
    // Runs on the loop's thread once the exchange has ended. A whole status the work read is
    // returned, and stored as a status read.
    std::function<std::optional<ControllerStatus>(ExchangeOutcome)> done;
};
