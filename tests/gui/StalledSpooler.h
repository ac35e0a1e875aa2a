// A print system that does not answer until it is let go (or a time limit has passed):
// every printer list and every printer opened waits, as with a cupsd that is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingSpooler.h"

namespace lpdtest {

class Stalled {
  public:
    explicit Stalled(std::chrono::milliseconds limit) : limit_(limit) {}
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        go_.wait_for(lock, limit_, [this] { return released_; });
        --waiting_;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        go_.notify_all();
    }
    int Waiting() {
        std::lock_guard<std::mutex> lock(m_);
        return waiting_;
    }

  private:
    std::mutex m_;
    std::condition_variable go_;
    std::chrono::milliseconds limit_;
    bool released_ = false;
    int waiting_ = 0;
};

struct StalledSpooler : lpd::test::RecordingSpooler {
    Stalled& stalled;
    explicit StalledSpooler(Stalled& s) : stalled(s) {}
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        stalled.Wait();
        return RecordingSpooler::EnumPrinters(defaultFirst);
    }
    std::unique_ptr<lpd::RawPrinterHandle> OpenPrinter(const std::string& name) override {
        stalled.Wait();
        return RecordingSpooler::OpenPrinter(name);
    }
};

} // namespace lpdtest
