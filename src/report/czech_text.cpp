// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/czech_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <cmath>

// Turns figures, record times and strength targets into Czech text. The number locale is built on
// the first call and reused by later ones, and TargetText passes its times through CzechMoment.
QString CzechNumber(double value, int decimals) {
    static const QLocale czech = [] {
        QLocale locale(QLocale::Czech, QLocale::CzechRepublic);
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale;
    }();
    // Rounding may give -0,0, which reads as a sign without a reason.
    const double scale = std::pow(10.0, decimals);
    // With one decimal, -0.04 becomes -0.4, then -0, which equals 0, so the next line prints 0,0.
    const double rounded = std::round(value * scale) / scale;
    return czech.toString(rounded == 0 ? 0.0 : rounded, 'f', decimals);
}

QString CzechMoment(const QString& recordTime) {
    const QDateTime when = QDateTime::fromString(recordTime, Qt::ISODate);
    return when.isValid() ? when.toString(QStringLiteral("d. M. yyyy H:mm")) : recordTime;
}

QString TargetText(const StrengthSummary::Target& target) {
    // The order matters: a target without a strength counts as not set, and a reached time wins
    // over an expected one.
    if (!target.mpa) return QCoreApplication::translate("CzechText", "nezadáno");
    if (target.reached)
        return QCoreApplication::translate("CzechText", "dosaženo %1")
            .arg(CzechMoment(*target.reached));
    if (target.expected)
        return QCoreApplication::translate("CzechText", "očekává se %1")
            .arg(CzechMoment(*target.expected));
    return QCoreApplication::translate("CzechText", "nedosaženo, nelze odhadnout");
}
