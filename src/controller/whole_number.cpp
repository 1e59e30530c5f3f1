// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/whole_number.h"

#include <charconv>
#include <string_view>

// Parses the whole text or throws, so a caller gets either the exact number or a ConversionError
// naming the original text; empty, partly numeric and out-of-range texts throw.
int ParseWholeNumber(const QString& text) {
    // Anything outside Latin-1 becomes a character no number has.
    const QByteArray latin1 = text.toLatin1();
    std::string_view digits(latin1.constData(), static_cast<std::size_t>(latin1.size()));
    // std::from_chars accepts a minus but no plus.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw ConversionError(text);
    return value;
}
