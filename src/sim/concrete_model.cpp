// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/concrete_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Short steps keep the simple integration close to the exponential it stands for.
constexpr ConcreteModel::Minutes Step{0.5};

// The clamp comes before the cast, so -3.0 gives 0 and 300.0 gives 255. The cast drops fractions,
// so callers round first.
std::uint8_t Byte(double value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

}  // namespace

void ConcreteModel::Decide(const Settings& settings) {
    const bool allowed = settings.heatingAllowed == 1 && settings.power > 0 &&
                         ambient_ > -static_cast<double>(settings.noHeatLimit);
    // Between the two thresholds heating_ keeps its state: with set point 20 and hysteresis 2,
    // heating starts below 18, and 19 changes nothing.
    if (!allowed) {
        heating_ = false;
    } else if (!heating_ && concrete_ < settings.setpoint - settings.hysteresis) {
        heating_ = true;
    } else if (heating_ && concrete_ >= settings.setpoint) {
        heating_ = false;
    }
}

void ConcreteModel::Advance(Minutes elapsed, const Settings& settings) {
    for (Minutes left = elapsed; left.count() > 0; left -= Step) {
        // The last step may be shorter: 1.2 minutes run as 0.5, 0.5 and 0.2.
        const double minutes = std::min(left, Step).count();
        Decide(settings);
        const double gain = heating_ && !heaterBroken_
                                ? FullPowerGain * std::min<int>(settings.power, 100) / 100.0
                                : 0;
        // At 50 % power, 8 °C concrete and 3.5 °C air: 0.125 - 0.0375, so 0.0875 °C a minute.
        concrete_ += minutes * ((ambient_ - concrete_) / LossTimeConstant + gain);
    }
    // Decides once more so that heating_, and with it LineCurrent, matches the final temperature.
    Decide(settings);
}

int ConcreteModel::LineCurrent(const Settings& settings) const {
    if (!heating_ || heaterBroken_) return 0;
    return static_cast<int>(
        std::lround(FullPowerCurrent * std::min<int>(settings.power, 100) / 100.0));
}

std::array<std::uint8_t, 4> ConcreteModel::Readings(const Settings& settings) const {
    // Rounding before the split carries properly: 3.96 becomes 40 tenths, sent as 4 and 0.
    const long tenths = std::lround(std::max(ambient_, 0.0) * 10);
    return {Byte(std::round(concrete_)), Byte(static_cast<double>(tenths / 10)),
            static_cast<std::uint8_t>(tenths % 10),
            static_cast<std::uint8_t>(LineCurrent(settings))};
}
