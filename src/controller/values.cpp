// SPDX-License-Identifier: GPL-3.0-or-later
#include "controller/values.h"

#include <QCoreApplication>

#include <cstdio>

#include "controller/whole_number.h"

namespace {

// Turns track-bar positions into settings and back by arithmetic on the ranges in the header, and
// builds the label texts on top of the same functions, so a label agrees with the setting its
// position stands for. Setting to position for power and set point goes the long way, through a
// number's text and the whole-number parser, which is where an off-step value is refused.
// Positions and settings are not checked against their ranges here.
const QString Degrees = QStringLiteral("°C");

QString Decimal(std::int32_t value) {
    return QString::number(value);
}

int PositionFromQuotient(double quotient, const QString& decimalSeparator) {
    // Text is the test for wholeness: 7.0 prints as "7" and parses to 7, while 7.5 prints with its
    // separator and the parser throws.
    return ParseWholeNumber(GeneralNumberText(quotient, decimalSeparator));
}

}  // namespace

std::int32_t PowerFromPosition(int position) {
    return PowerRange.step * position;
}
std::int32_t SetpointFromPosition(int position) {
    return SetpointRange.step * position;
}
// The bar runs from the coldest limit on its left.
std::int32_t NoHeatLimitFromPosition(int position) {
    // Position 0 gives 15 and position 12 gives 3; NoHeatLimitPosition is the same subtraction the
    // other way.
    return NoHeatLimitRange.highest - position;
}
std::int32_t HysteresisFromPosition(int position) {
    return position;
}

QString PowerText(int position) {
    return Decimal(PowerFromPosition(position)) + u'%';
}

QString SetpointText(int position) {
    return Decimal(SetpointFromPosition(position)) + Degrees;
}

QString NoHeatLimitText(int position) {
    const std::int32_t limit = NoHeatLimitFromPosition(position);
    // The limit is kept unsigned, so the minus is added for display only: 5 reads "-5°C", and 0
    // stays "0°C".
    const QString sign = limit > 0 ? QStringLiteral("-") : QString();
    return sign + Decimal(limit) + Degrees;
}

QString HysteresisText(int position) {
    return Decimal(HysteresisFromPosition(position)) + Degrees;
}

QString GeneralNumberText(double value, const QString& decimalSeparator) {
    // Room for the longest result, a sign, 15 digits, a point and an exponent, so the text is not
    // cut.
    std::array<char, 32> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), "%.15G", value);
    // The C library writes the locale's decimal point, which need not be ASCII (U+066B in
    // ps_AF), in the locale's encoding.
    QString text = QString::fromLocal8Bit(buffer.data(), length);
    text.replace(u'.', decimalSeparator);
    return text;
}

int PowerPosition(std::int32_t powerPercent, const QString& decimalSeparator) {
    // The cast keeps the fraction: whole-number division would turn 75 / 10 into 7 and hide that
    // 75 is off the step.
    return PositionFromQuotient(powerPercent / static_cast<double>(PowerRange.step),
                                decimalSeparator);
}

int SetpointPosition(std::int32_t concreteSetpoint, const QString& decimalSeparator) {
    return PositionFromQuotient(concreteSetpoint / static_cast<double>(SetpointRange.step),
                                decimalSeparator);
}

int NoHeatLimitPosition(std::int32_t noHeatLimit) {
    return NoHeatLimitRange.highest - noHeatLimit;
}

int HysteresisPosition(std::int32_t hysteresis) {
    return hysteresis;
}

QString ConcreteTemperatureText(const ControllerReadings& readings) {
    return QCoreApplication::translate("Values", "Teplota betonu ") +
           Decimal(readings.ConcreteTemperature) + Degrees;
}

QString LineCurrentText(const ControllerReadings& readings) {
    return QCoreApplication::translate("Values", "Proud výstupním vedením ") +
           Decimal(readings.LineCurrent) + u'A';
}

QString AmbientTemperatureText(const ControllerReadings& readings) {
    return QCoreApplication::translate("Values", "Okolní teplota ") +
           Decimal(readings.AmbientWhole) + u',' + Decimal(readings.AmbientFraction) + Degrees;
}

std::optional<QString> HeatingStateText(std::int32_t heatingEnabled) {
    switch (heatingEnabled) {
        case HeatingOn:
            return QCoreApplication::translate("Values", "Vytápěni zapnuto");
        case HeatingOff:
            return QCoreApplication::translate("Values", "Vytápěni vypnuto");
        default:
            return std::nullopt;
    }
}
