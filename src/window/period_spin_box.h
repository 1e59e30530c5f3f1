// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSpinBox>

// A spin box that lets the operator type any text and brings it into range when it lets go of
// it: a plain spin box refuses the "0" of "70" when 60 is its maximum, and would poll every 7 s
// where the longest period was asked for.
class PeriodSpinBox final : public QSpinBox {
    Q_OBJECT

  public:
    using QSpinBox::QSpinBox;

  protected:
    QValidator::State validate(QString& input, int& position) const override;
    // A number out of range goes to the nearest bound; a text that is no number, to the minimum.
    void fixup(QString& input) const override;
};
