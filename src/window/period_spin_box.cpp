// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/period_spin_box.h"

#include <QRegularExpression>
#include <algorithm>

// Turns every refusal into Intermediate so typing is never blocked, and leaves the range to fixup,
// which replaces unacceptable text.
QValidator::State PeriodSpinBox::validate(QString& input, int& position) const {
    const QValidator::State state = QSpinBox::validate(input, position);
    return state == QValidator::Acceptable ? state : QValidator::Intermediate;
}

void PeriodSpinBox::fixup(QString& input) const {
    const QString typed = input.trimmed();
    bool isNumber = false;
    // Parsed as 64 bits, so a number too big for int still clamps: with a maximum of 60, 70
    // becomes 60.
    const qlonglong number = locale().toLongLong(typed, &isNumber);
    int period = minimum();
    if (isNumber) {
        period = static_cast<int>(std::clamp<qlonglong>(number, minimum(), maximum()));
    } else {
        // Digits too many for any integer still mean "as long as possible".
        static const QRegularExpression digitsOnly(QStringLiteral("^\\+?[0-9]+$"));
        if (digitsOnly.match(typed).hasMatch()) period = maximum();
    }
    input = textFromValue(period);
}
