// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

// A text that came from outside (a broker message, a command's key, a file's line), made fit for
// one log line: control characters as \n, \t, \x1b, the marks that turn text around as \u202e,
// a backslash doubled, and no longer than `longest` characters (an ellipsis says it was cut).
// Nothing it holds can end the line or forge another.
QString Escaped(QStringView text, qsizetype longest = 80);
