// The printer list and its asking thread.
#include "print/PrinterList.h"

#include <system_error>

namespace lpd {

PrinterList::PrinterList(PrintSpooler& spooler, int maxAgeMs, int waitMs)
    : spooler_(spooler), maxAge_(maxAgeMs), wait_(waitMs) {}

PrinterList::~PrinterList() {
    std::chrono::milliseconds wait;
    {
        std::lock_guard<std::mutex> lock(m_);
        wait = wait_;
    }
    // The thread calls the spooler: it is joined even when the spooler is slow to answer.
    if (!Stop(wait) && thread_.joinable()) thread_.join();
}

void PrinterList::SetWait(int waitMs) {
    std::lock_guard<std::mutex> lock(m_);
    wait_ = std::chrono::milliseconds(waitMs);
}

bool PrinterList::Stop(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_);
    stop_ = true;
    asked_.notify_all();
    if (!answered_.wait_for(lock, bound, [this] { return !running_; })) return false;
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return true;
}

void PrinterList::Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        asked_.wait(lock, [this] { return stop_ || wanted_ != answeredFor_; });
        if (stop_) break;
        const uint64_t question = wanted_;
        lock.unlock();
        const auto askedAt = std::chrono::steady_clock::now();
        std::vector<std::string> names = spooler_.EnumPrinters(false);
        lock.lock();
        answer_ = std::move(names);
        answeredFor_ = question;
        answerAskedAt_ = askedAt;
        unread_ = true;
        answered_.notify_all();
    }
    running_ = false;
    answered_.notify_all();
}

void PrinterList::Take() {
    if (!unread_) return;
    names_ = std::move(answer_);
    askedAt_ = answerAskedAt_;
    unread_ = false;
    have_ = true;
}

const std::vector<std::string>* PrinterList::Get(bool fresh) {
    std::unique_lock<std::mutex> lock(m_);
    Take();
    const bool stale = fresh || !have_ || std::chrono::steady_clock::now() - askedAt_ > maxAge_;
    if (!stale || stop_) return have_ ? &names_ : nullptr;
    if (!running_) {
        try {
            thread_ = std::thread([this] { Run(); });
            running_ = true;
        } catch (const std::system_error&) {
            // No thread to be had now: the last answer stays, and the next check asks again.
            return have_ ? &names_ : nullptr;
        }
    }
    // A question still with the spooler is not asked again, and not waited for again (a
    // spooler that does not answer would hold every check): only a fresh list is.
    const bool waiting = wanted_ != answeredFor_;
    if (fresh || !waiting) {
        const uint64_t question = ++wanted_;
        asked_.notify_all();
        if (fresh || !have_)
            answered_.wait_for(lock, wait_, [&] { return answeredFor_ >= question || !running_; });
    }
    Take();
    return have_ ? &names_ : nullptr;
}

} // namespace lpd
