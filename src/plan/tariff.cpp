// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/tariff.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "curing/curing_record.h"
#include "link/escaped.h"

namespace {

constexpr qint64 MsecsPerHour = 3'600'000;
constexpr qint64 MsecsPerDay = 24 * MsecsPerHour;

bool Within(const std::vector<std::pair<int, int>>& spans, int hour) {
    return std::ranges::any_of(spans, [hour](const std::pair<int, int>& span) {
        return span.first < span.second ? hour >= span.first && hour < span.second
                                        : hour >= span.first || hour < span.second;
    });
}

}  // namespace

std::variant<Tariff, QString> Tariff::Of(const TariffSettings& settings) {
    if (!settings.prices) {
        Tariff tariff;
        tariff.rates_ = settings;
        tariff.currency_ = settings.currency;
        return tariff;
    }
    QFile file(*settings.prices);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(*settings.prices, file.errorString());
    // A year of quarter-hour prices is under 2 MB.
    constexpr qint64 Largest = 16LL * 1024 * 1024;
    if (file.size() > Largest)
        return QStringLiteral("%1: larger than 16 MiB").arg(*settings.prices);
    std::variant<Tariff, QString> read = ParsePrices(file.readAll(), *settings.prices);
    if (Tariff* tariff = std::get_if<Tariff>(&read)) tariff->currency_ = settings.currency;
    return read;
}

std::variant<Tariff, QString> Tariff::ParsePrices(const QByteArray& text, const QString& name) {
    Tariff tariff;
    const QList<QByteArray> lines = text.split('\n');
    const auto refuse = [&name](qsizetype line, const QString& why) {
        return QStringLiteral("%1:%2: %3").arg(name).arg(line + 1).arg(why);
    };
    if (lines.isEmpty() || lines[0].trimmed() != "time,price")
        return refuse(0, QStringLiteral("the header time,price is needed"));
    for (qsizetype at = 1; at < lines.size(); ++at) {
        const QByteArray line = lines[at].trimmed();
        if (line.isEmpty()) continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() != 2) return refuse(at, QStringLiteral("two fields are needed"));
        const QString time = QString::fromUtf8(fields[0].trimmed());
        const std::optional<QDateTime> moment = MomentWithOffset(time);
        if (!moment)
            return refuse(
                at, QStringLiteral("\"%1\" is no time with its offset").arg(Escaped(time, 60)));
        bool number = false;
        const double price = fields[1].trimmed().toDouble(&number);
        // Spot prices go below zero when the wind blows at night; not below a crown's worth of
        // ten thousand.
        if (!number || !std::isfinite(price) || std::abs(price) > 1e4)
            return refuse(at, QStringLiteral("\"%1\" is no price of a kilowatt hour")
                                  .arg(Escaped(QString::fromUtf8(fields[1].trimmed()), 60)));
        const qint64 msecs = moment->toMSecsSinceEpoch();
        if (!tariff.prices_.empty() && msecs <= tariff.prices_.back().msecs)
            return refuse(at, QStringLiteral("not after the line before"));
        if (!tariff.prices_.empty() && msecs - tariff.prices_.back().msecs > MsecsPerHour)
            return refuse(at, QStringLiteral("more than an hour after the line before"));
        tariff.prices_.push_back({msecs, price});
    }
    if (tariff.prices_.empty()) return refuse(1, QStringLiteral("no price after the header"));
    return tariff;
}

double Tariff::At(qint64 msecs, int offset) const {
    if (rates_) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(offset));
        const bool weekend = local.date().dayOfWeek() >= 6;
        const auto& spans = weekend && !rates_->weekendLowHours.empty() ? rates_->weekendLowHours
                                                                        : rates_->lowHours;
        return Within(spans, local.time().hour()) ? *rates_->lowRate : *rates_->highRate;
    }
    const qint64 last = prices_.back().msecs;
    qint64 at = msecs;
    // Beyond the file: the same hour on its last day.
    if (at > last + MsecsPerHour) at -= (at - last + MsecsPerDay - 1) / MsecsPerDay * MsecsPerDay;
    const auto after = std::upper_bound(prices_.begin(), prices_.end(), at,
                                        [](qint64 t, const Price& p) { return t < p.msecs; });
    if (after == prices_.begin()) return prices_.front().price;
    return (after - 1)->price;
}
