// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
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
    void ShowWarning(const QString& title, const QString& text) override {
        Show({Box::Kind::Warning, title.toStdString(), text.toStdString()}, "warning: ");
    }
    void ShowError(const QString& title, const QString& text) override {
        Show({Box::Kind::Error, title.toStdString(), text.toStdString()}, "error: ");
    }
    bool Showing(const QString& title, const QString& text) const override {
        return Showing(title.toStdString(), text.toStdString());
    }

    int Beeps() const {
        int count = 0;
        for (const auto& event : events) count += event == "beep" ? 1 : 0;
        return count;
    }

    std::vector<Box> boxes;
    std::vector<std::string> events;  // beeps and boxes in the order they came
    // The operator clicks OK at once unless a test leaves the boxes standing.
    bool boxesStayOpen = false;
    std::vector<Box> open;

  private:
    bool Showing(const std::string& title, const std::string& text) const {
        return std::any_of(open.begin(), open.end(),
                           [&](const Box& box) { return box.title == title && box.text == text; });
    }
    void Show(Box box, const char* event) {
        if (Showing(box.title, box.text)) return;
        events.push_back(event + box.text);
        if (boxesStayOpen) open.push_back(box);
        boxes.push_back(std::move(box));
    }
};
