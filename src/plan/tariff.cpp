// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/tariff.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "plan/timed_csv.h"

namespace {

// Prices a moment either from two rates switched by local hour or from a list of timed prices. Of
// picks the source: without a price file it keeps the settings in rates_, otherwise it hands the
// file's bytes to ParsePrices, which fills prices_ and leaves rates_ empty. At then branches on
// rates_ alone, so just one of the two is ever in use. Failures come back as text naming the file.
constexpr qint64 MsecsPerHour = 3'600'000;
constexpr qint64 MsecsPerDay = 24 * MsecsPerHour;

// A span holds its first hour but not its second. One whose first hour is not below its second
// runs over midnight: 22 to 6 takes in 23 and 3 but not 6, and equal ends take in the whole day.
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
    // Spot prices go below zero when the wind blows at night; not beyond ten thousand either way.
    const TimedCsvShape shape{.header = "time,price",
                              .value = QStringLiteral("price of a kilowatt hour"),
                              .lowest = -1e4,
                              .highest = 1e4,
                              .noun = QStringLiteral("price"),
                              .longestStepMsecs = MsecsPerHour,
                              .longestStep = QStringLiteral("an hour")};
    std::variant<std::vector<TimedValue>, QString> read = ParseTimedCsv(text, name, shape);
    if (QString* why = std::get_if<QString>(&read)) return std::move(*why);
    Tariff tariff;
    for (const TimedValue& price : std::get<std::vector<TimedValue>>(read))
        tariff.prices_.push_back({price.msecs, price.value});
    return tariff;
}

double Tariff::At(qint64 msecs, int offset) const {
    if (rates_) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(offset));
        const bool weekend = local.date().dayOfWeek() >= 6;
        // Without weekend spans of its own, a weekend follows the weekday ones.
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
    // A moment before the first price, asked for directly or reached by stepping back in a file
    // shorter than a day, takes the first price.
    if (after == prices_.begin()) return prices_.front().price;
    return (after - 1)->price;
}
