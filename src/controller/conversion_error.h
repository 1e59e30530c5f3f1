// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// A text that should have been a whole number and was not. The message is the one operators have
// always seen for it; the window shows it in an error box with a full stop appended.
class ConversionError : public std::runtime_error {
  public:
    explicit ConversionError(std::string_view text)
        : std::runtime_error("''" + std::string(text) + "'' is not a valid integer value") {}
};

// The decimal text as a whole number: an optional sign and digits, nothing else.
int ParseWholeNumber(std::string_view text);
