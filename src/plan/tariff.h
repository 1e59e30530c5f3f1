// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <optional>
#include <variant>
#include <vector>

#include "curing/pour_file.h"

// What a kilowatt hour costs the site, hour by hour: two rates switched at the local hours the
// distributor sets (weekdays and weekends apart), or a file of hourly prices "time,price" (a
// spot price, refreshed by a script), each price holding from its time to the next line's and
// for at most an hour and a quarter past the last. Beyond the file, the price of the same hour
// on the last day it holds.
class Tariff {
  public:
    static std::variant<Tariff, QString> Of(const TariffSettings& settings);
    static std::variant<Tariff, QString> ParsePrices(const QByteArray& text, const QString& name);

    // The price of the hour that starts at `msecs`, the local day's hours by `offset` seconds
    // east of UTC.
    double At(qint64 msecs, int offset) const;
    const QString& Currency() const { return currency_; }

  private:
    struct Price {
        qint64 msecs;
        double price;
    };
    std::optional<TariffSettings> rates_;
    std::vector<Price> prices_;
    QString currency_ = QStringLiteral("CZK");
};
