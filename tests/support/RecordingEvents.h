// An event sink that keeps every line with its kind, for tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/EventLog.h"

namespace lpdtest {

class RecordingEvents final : public lpd::EventSink {
  public:
    void WriteEvent(lpd::EventKind kind, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events.emplace_back(kind, line);
        lines.push_back(line);
    }
    // The lines of one kind, in order.
    std::vector<std::string> Of(lpd::EventKind kind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [k, line] : events)
            if (k == kind) out.push_back(line);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events.clear();
        lines.clear();
    }

    std::vector<std::pair<lpd::EventKind, std::string>> events;
    std::vector<std::string> lines;

  private:
    mutable std::mutex mutex_;
};

} // namespace lpdtest
