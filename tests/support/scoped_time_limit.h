// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

#include "controller/protocol.h"

// Shortens the exchange's time limit for one test and puts back the value it found, whatever
// the test set in between.
class ScopedTimeLimit {
  public:
    explicit ScopedTimeLimit(std::chrono::milliseconds limit) : found_(ExchangeTimeLimit) {
        ExchangeTimeLimit = limit;
    }
    ~ScopedTimeLimit() { ExchangeTimeLimit = found_; }
    ScopedTimeLimit(const ScopedTimeLimit&) = delete;
    ScopedTimeLimit& operator=(const ScopedTimeLimit&) = delete;

  private:
    std::chrono::milliseconds found_;
};
