// SPDX-License-Identifier: GPL-3.0-or-later
#include "office/pour_rate.h"

#include <QLoggingCategory>
#include <algorithm>

// Rations messages with a token bucket for each pour and kind. Admit picks the bucket by topic,
// and Take refills it for the time since its last call, then spends a token or refuses. Both
// buckets live in the pour's map entry, so pours do not draw on each other.
Q_LOGGING_CATEGORY(lcRate, "ovladani.broker")

bool PourRate::Admit(const PourMessage& message, qint64 nowMsecs) {
    if (message.topic == PourTopic::Reading) return true;
    auto& [events, others] = pours_[message.pour];
    return message.topic == PourTopic::Event
               ? Take(events, Events, message.pour, "events", nowMsecs)
               : Take(others, Others, message.pour, "messages besides readings and events",
                      nowMsecs);
}

bool PourRate::Take(Level& level, const Bucket& bucket, const QString& pour, const char* what,
                    qint64 nowMsecs) {
    // Negative marks a bucket not used yet; later levels stay at zero or above, since a token is
    // spent only when a whole one is there.
    if (level.tokens < 0) {
        level.tokens = bucket.burst;
    } else {
        // A clock that steps back refills nothing. For events, 30 s add 30 / 6 = 5 tokens.
        const double seconds = std::max<qint64>(0, nowMsecs - level.since) / 1000.0;
        level.tokens = std::min(bucket.burst, level.tokens + seconds * bucket.perSecond);
    }
    // Moved on refusal too, or the same seconds would be credited twice.
    level.since = nowMsecs;
    if (level.tokens < 1) {
        // The pour's name was checked as a name when its message was read: no escaping needed.
        if (level.refused++ == 0)
            qCWarning(lcRate).noquote()
                << "pour" << pour << "sends more" << what << "than"
                << QString::number(bucket.perSecond * 60, 'g', 3) << "a minute after a burst of"
                << bucket.burst << "- what comes beyond is not kept until it slows";
        return false;
    }
    if (level.refused > 0) {
        qCInfo(lcRate).noquote() << "pour" << pour << "slowed down;" << level.refused << what
                                 << "beyond its rate were not kept";
        level.refused = 0;
    }
    level.tokens -= 1;
    return true;
}
