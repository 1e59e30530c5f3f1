// SPDX-License-Identifier: GPL-3.0-or-later
#include "programs/program_lines.h"

#include <cstdio>

// Writes the program's messages to stderr one line at a time, and reports a record's malformed
// lines the same way: first those kept by name, then the number left over, if there are more.
void Say(const QString& line) {
    std::fprintf(stderr, "ovladani: %s\n", line.toLocal8Bit().constData());
}

void SaySkipped(const QString& path, const RecordReading& reading, const QString& what) {
    for (const SkippedLine& line : reading.named)
        Say(QStringLiteral("%1:%2: %3: %4").arg(path).arg(line.number).arg(what, line.reason));
    const qint64 unnamed = reading.skipped - static_cast<qint64>(reading.named.size());
    if (unnamed > 0)
        Say(QStringLiteral("%1: %2 more malformed lines %3").arg(path).arg(unnamed).arg(what));
}
