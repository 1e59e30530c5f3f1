// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/timed_csv.h"

#include <QDateTime>
#include <QList>
#include <cmath>

#include "curing/curing_record.h"
#include "link/escaped.h"

// Turns a "time,value" text into values in strictly rising time, or into a message with the name
// and line of the first fault; nothing read before a fault is returned. The shape sets the header,
// the bounds, the longest step and the words of the messages. A successful result holds at least
// one value, which Tariff::At needs when it takes the last price.
std::variant<std::vector<TimedValue>, QString> ParseTimedCsv(const QByteArray& text,
                                                             const QString& name,
                                                             const TimedCsvShape& shape) {
    std::vector<TimedValue> values;
    const QList<QByteArray> lines = text.split('\n');
    const auto refuse = [&name](qsizetype line, const QString& why) {
        // Lines are counted from 0 here and from 1 in the message.
        return QStringLiteral("%1:%2: %3").arg(name).arg(line + 1).arg(why);
    };
    if (lines.isEmpty() || lines[0].trimmed() != shape.header)
        return refuse(
            0, QStringLiteral("the header %1 is needed").arg(QString::fromLatin1(shape.header)));
    for (qsizetype at = 1; at < lines.size(); ++at) {
        const QByteArray line = lines[at].trimmed();
        // Blank lines are passed over, among them the empty piece that split leaves after a final
        // newline.
        if (line.isEmpty()) continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 2) return refuse(at, QStringLiteral("two fields are needed"));
        const QString time = QString::fromUtf8(fields[0].trimmed());
        const std::optional<QDateTime> moment = MomentWithOffset(time);
        if (!moment)
            return refuse(
                at, QStringLiteral("\"%1\" is no time with its offset").arg(Escaped(time, 60)));
        bool number = false;
        const double value = fields[1].trimmed().toDouble(&number);
        // NaN compares false with both bounds, so they alone would let it through.
        if (!number || !std::isfinite(value) || value < shape.lowest || value > shape.highest)
            return refuse(
                at, QStringLiteral("\"%1\" is no %2")
                        .arg(Escaped(QString::fromUtf8(fields[1].trimmed()), 60), shape.value));
        const qint64 msecs = moment->toMSecsSinceEpoch();
        // Instants are compared, not clock readings: 02:30+02:00 followed by 02:30+01:00 is an
        // hour's step forward. Equal times are refused too, and the binary search in Tariff::At
        // relies on this order.
        if (!values.empty() && msecs <= values.back().msecs)
            return refuse(at, QStringLiteral("not after the line before"));
        // A step of just the longest length passes: with an hour's limit, 02:00 may follow 01:00
        // but 02:15 may not.
        if (!values.empty() && shape.longestStepMsecs &&
            msecs - values.back().msecs > *shape.longestStepMsecs)
            return refuse(
                at, QStringLiteral("more than %1 after the line before").arg(shape.longestStep));
        values.push_back({msecs, value});
    }
    if (values.empty()) return refuse(1, QStringLiteral("no %1 after the header").arg(shape.noun));
    return values;
}
