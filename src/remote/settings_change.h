// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "controller/line_work.h"
#include "curing/readings_log.h"

// A change of the controller's settings made without the window, as its "Načíst data" and
// "Odeslat data" together: read the status (the settings the controller has now), change only
// the settings named, send all six in the controller's order, read the status again to confirm.
// A status reply cut short sends nothing rather than guess the settings it left out.

// How it went, once the exchange has ended.
struct SettingsOutcome {
    std::optional<QString> failure;          // none when the settings read back equal those sent
    RecordSettings sent;                     // the six sent; none when nothing was sent
    std::optional<RecordSettings> readBack;  // when the second status read carried them all
    // "setpoint_c from 14 to 16", or that the controller had these settings already.
    QString changes;
    // The status read before the change showed settings other than those the change was made
    // for: nothing was sent over them.
    bool overtaken = false;
};

// The work on the line for `change` (in the record's units); `done` hears how it went, on the
// loop's thread. A whole status read is stored as one. With `madeFor`, the change is sent only
// if the settings read before it are still those it was made for (a plan's change that waited
// for the line while someone else's was sent); it runs on the exchanges' thread.
LineWork SettingsChangeWork(const RecordSettings& change,
                            std::function<void(const SettingsOutcome&)> done,
                            std::function<bool(const ControllerSettings&)> madeFor = {});

// Why an exchange that did not complete ended, at the step it had reached.
QString FailedAt(ExchangeOutcome outcome, const QString& step);
