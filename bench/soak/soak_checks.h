// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "controller/controller_state.h"

// The soak's checks that read what the system and the controller report, apart from the run so
// that a test can hand them a known fault.

// The resident memory in kB from the text of /proc/self/statm, which counts pages.
long ResidentKbOfStatm(const QByteArray& statm, long pageSize);

// What is wrong with the parameter frames that reached the controller, each frame checked
// against the window's value for its setting; empty when every one is right.
std::vector<std::string> SentFrameProblems(const ControllerSettings& held,
                                           std::span<const std::uint8_t> received);
