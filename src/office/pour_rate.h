// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <map>

#include "office/office_message.h"

// How much of what one pour publishes the office keeps: a site that publishes far more than a
// monitor does (a fault, or a user of the broker who means harm) must not grow the store or bury
// the other pours on the page. Each pour has a bucket for its events and one for its other
// messages, each refilled at a steady rate up to a burst; what finds its bucket empty is not kept,
// said once for each pour until it slows. Readings are always kept: they are the record, stored
// once by their time, and a monitor back from a broker's absence sends its backlog at once.
class PourRate {
  public:
    struct Bucket {
        double burst;
        double perSecond;
    };
    // An alarm is raised and cleared a few times a day; a monitor's other messages come each
    // poll, every 5 s at most, three or four at a time.
    static constexpr Bucket Events{100, 1.0 / 6};
    static constexpr Bucket Others{600, 2};

    // Whether this message is kept, at `nowMsecs` (the monotonic clock will do).
    bool Admit(const PourMessage& message, qint64 nowMsecs);

  private:
    struct Level {
        double tokens = -1;  // full at the first message
        qint64 since = 0;
        qint64 refused = 0;  // in this episode, said when it ends
    };
    bool Take(Level& level, const Bucket& bucket, const QString& pour, const char* what,
              qint64 nowMsecs);

    std::map<QString, std::pair<Level, Level>> pours_;
};
