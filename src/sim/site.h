// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/simulator.h"

// A building site to try the program on: settings a site might start from, and concrete a little
// warmer than the winter air that then lives by the concrete model. Its clock runs an hour a
// minute, so that a few minutes of polling show a curing curve.
void StartSite(SimulatedController& controller);
