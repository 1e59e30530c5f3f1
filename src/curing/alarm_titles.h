// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The alarms' Czech titles, by the ids the record's alarm lines carry: the same words on the
// desktop, at the broker and in the report.
std::optional<QString> AlarmTitleOf(QStringView id);
