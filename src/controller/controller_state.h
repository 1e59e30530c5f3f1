// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The controller's six settings and four readings as the window holds them and the controller
// reports them.

struct ControllerSettings {
    std::int32_t PowerPercent = 0;
    std::int32_t ConcreteSetpoint = 0;
    std::int32_t HeatingEnabled = 0;
    std::int32_t NoHeatLimit = 0;
    std::int32_t Hysteresis = 0;
    std::int32_t BacklightMode = 0;

    friend bool operator==(const ControllerSettings&, const ControllerSettings&) = default;
};

struct ControllerReadings {
    std::int32_t ConcreteTemperature = 0;
    std::int32_t AmbientWhole = 0;
    std::int32_t AmbientFraction = 0;
    std::int32_t LineCurrent = 0;

    friend bool operator==(const ControllerReadings&, const ControllerReadings&) = default;
};

// Everything a status reply reports.
struct ControllerStatus {
    ControllerReadings Readings;
    ControllerSettings Settings;

    friend bool operator==(const ControllerStatus&, const ControllerStatus&) = default;
};
