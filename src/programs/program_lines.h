// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "curing/curing_record.h"

// The window program's lines on stderr, each after the program's name.
void Say(const QString& line);
// Names the first malformed lines of a record, and counts the rest: a file that is no record at
// all would otherwise give a line for each of its lines.
void SaySkipped(const QString& path, const RecordReading& reading, const QString& what);
