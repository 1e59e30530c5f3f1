// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/escaped.h"

namespace {

// Turns text into a single printable line by checking each UTF-16 unit in turn: named escapes
// first, then other control characters and line separators, then the direction marks listed here.
bool TurnsTextAround(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString Escaped(QStringView text, qsizetype longest) {
    QString escaped;
    qsizetype taken = 0;
    for (const QChar c : text) {
        // Counts characters taken from the input, not the escapes written, so the result can be
        // longer than `longest`. With a limit of 3, "abc" stays whole and "abcd" becomes "abc"
        // plus the ellipsis.
        if (taken++ == longest) {
            escaped += QChar(0x2026);
            break;
        }
        const char16_t u = c.unicode();
        if (u == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (u == u'\n')
            escaped += QStringLiteral("\\n");
        else if (u == u'\r')
            escaped += QStringLiteral("\\r");
        else if (u == u'\t')
            escaped += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            escaped += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QChar(u'0'));
        else if (TurnsTextAround(u))
            escaped += QStringLiteral("\\u%1").arg(static_cast<unsigned>(u), 4, 16, QChar(u'0'));
        else
            escaped += c;
    }
    return escaped;
}
