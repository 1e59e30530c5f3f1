// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/conversion_error.h"

#include <charconv>

// Drops one leading plus, which std::from_chars refuses, and parses the rest; empty text, overflow
// or leftover characters as in "12a" throw ConversionError carrying the original text.
int ParseWholeNumber(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        throw ConversionError(text);
    return value;
}
