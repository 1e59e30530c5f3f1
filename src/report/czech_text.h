// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "curing/curing_summary.h"

// Figures and times as a Czech site reads them.

// With a decimal comma and no grouping: "-1,5".
QString CzechNumber(double value, int decimals = 1);
// A time as the record writes it, as "15. 12. 2026 6:05"; what is no time stays as it is.
QString CzechMoment(const QString& recordTime);
// A strength target and when it was or will be reached: "dosaženo 15. 12. 2026 19:00".
QString TargetText(const StrengthSummary::Target& target);
