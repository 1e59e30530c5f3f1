// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <stdexcept>

// A text that should have been a whole number and was not. The message is the one operators have
// always seen for it; the window shows it in an error box with a full stop appended.
class ConversionError : public std::runtime_error {
  public:
    explicit ConversionError(const QString& text)
        : std::runtime_error(
              QStringLiteral("''%1'' is not a valid integer value").arg(text).toStdString()) {}
};

// The decimal text as a whole number: an optional sign and digits, nothing else.
int ParseWholeNumber(const QString& text);
