// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The reference for the exchange benchmarks: the same bytes, pauses and line settings as the
// program's exchanges, moved with nothing but POSIX termios calls. Each call opens the line,
// runs one exchange and closes it again, as the program does; false when the controller did not
// answer as expected.
namespace raw {

bool StatusRead(const std::string& path);
bool ReadingsPoll(const std::string& path);
bool ParameterSend(const std::string& path);
bool ClockSet(const std::string& path);

}  // namespace raw
