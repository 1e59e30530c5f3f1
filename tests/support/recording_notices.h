// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "link/notices.h"

// Records what the operator would have heard and seen, in order.
class RecordingNotices final : public Notices {
  public:
    struct Box {
        enum class Kind { Warning, Error } kind;
        std::string title;
        std::string text;
        friend bool operator==(const Box&, const Box&) = default;
    };

    void Beep() override { events.push_back("beep"); }
    void ShowWarning(std::string_view title, std::string_view text) override {
        boxes.push_back({Box::Kind::Warning, std::string(title), std::string(text)});
        events.push_back("warning: " + std::string(text));
    }
    void ShowError(std::string_view title, std::string_view text) override {
        boxes.push_back({Box::Kind::Error, std::string(title), std::string(text)});
        events.push_back("error: " + std::string(text));
    }

    int Beeps() const {
        int count = 0;
        for (const auto& event : events) count += event == "beep" ? 1 : 0;
        return count;
    }

    std::vector<Box> boxes;
    std::vector<std::string> events;  // beeps and boxes in the order they came
};
