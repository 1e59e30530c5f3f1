// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "link/notices.h"

// Records what the operator would have heard and seen, in order. An exchange beeps and asks
// what is showing from its own thread: the test reads the record once the exchange has ended.
class RecordingNotices final : public Notices {
  public:
    struct Box {
        enum class Kind { Warning, Error } kind;
        std::string title;
        std::string text;
        friend bool operator==(const Box&, const Box&) = default;
    };

    void Beep() override {
        const std::lock_guard lock(mutex_);
        events.push_back("beep");
    }
    void ShowWarning(const QString& title, const QString& text) override {
        Show({Box::Kind::Warning, title.toStdString(), text.toStdString()}, "warning: ");
    }
    void ShowError(const QString& title, const QString& text) override {
        Show({Box::Kind::Error, title.toStdString(), text.toStdString()}, "error: ");
    }
    bool Showing(const QString& title, const QString& text) const override {
        const std::lock_guard lock(mutex_);
        return Showing(title.toStdString(), text.toStdString());
    }
    // What a scripted controller logs among the notices, from the exchange's thread.
    void Log(std::string event) {
        const std::lock_guard lock(mutex_);
        events.push_back(std::move(event));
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
    mutable std::mutex mutex_;

    bool Showing(const std::string& title, const std::string& text) const {
        return std::any_of(open.begin(), open.end(),
                           [&](const Box& box) { return box.title == title && box.text == text; });
    }
    void Show(Box box, const char* event) {
        const std::lock_guard lock(mutex_);
        if (Showing(box.title, box.text)) return;
        events.push_back(event + box.text);
        if (boxesStayOpen) open.push_back(box);
        boxes.push_back(std::move(box));
    }
};
