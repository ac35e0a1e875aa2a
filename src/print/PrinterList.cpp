#include "print/PrinterList.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace lpd {

// What the asking thread and the list share. Questions are numbered: `wanted` is the
// last one asked for, `answeredFor` the one whose answer is in `answer`. One thread
// asks at a time, and asks again while questions came in during its last one.
struct PrinterList::Asking {
    std::mutex m;
    std::condition_variable answered;
    bool busy = false;
    uint64_t wanted = 0;
    uint64_t answeredFor = 0;
    bool unread = false;
    std::vector<std::string> answer;
    std::chrono::steady_clock::time_point askedAt{};
};

PrinterList::PrinterList(PrintSpooler& spooler, int maxAgeMs, int waitMs)
    : spooler_(spooler), maxAge_(maxAgeMs), wait_(waitMs), asking_(std::make_shared<Asking>()) {}

PrinterList::~PrinterList() {
    std::unique_lock<std::mutex> lock(asking_->m);
    asking_->answered.wait_for(lock, wait_, [this] { return !asking_->busy; });
}

// Starts the asking thread; the caller holds the lock and has numbered the question.
void PrinterList::Ask() {
    asking_->busy = true;
    try {
        std::thread([a = asking_, &spooler = spooler_] {
            for (;;) {
                uint64_t question;
                {
                    std::lock_guard<std::mutex> lock(a->m);
                    question = a->wanted;
                }
                const auto askedAt = std::chrono::steady_clock::now();
                std::vector<std::string> names = spooler.EnumPrinters(false);
                std::lock_guard<std::mutex> lock(a->m);
                a->answer = std::move(names);
                a->answeredFor = question;
                a->askedAt = askedAt;
                a->unread = true;
                a->answered.notify_all();
                if (a->wanted == question) {
                    a->busy = false;
                    return;
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had now: the last answer stays, and the next check asks again.
        asking_->busy = false;
    }
}

void PrinterList::Take() {
    std::lock_guard<std::mutex> lock(asking_->m);
    if (!asking_->unread) return;
    names_ = std::move(asking_->answer);
    askedAt_ = asking_->askedAt;
    asking_->unread = false;
    have_ = true;
}

const std::vector<std::string>* PrinterList::Get(bool fresh) {
    Take();
    const bool stale =
        fresh || !have_ || std::chrono::steady_clock::now() - askedAt_ > maxAge_;
    if (stale) {
        std::unique_lock<std::mutex> lock(asking_->m);
        // A question still with the spooler is not asked again, and not waited for again
        // (a spooler that does not answer would hold every check): only a fresh list is.
        const bool waiting = asking_->busy;
        if (fresh || !waiting) {
            const uint64_t question = ++asking_->wanted;
            if (!waiting) Ask();
            if (fresh || !have_) {
                asking_->answered.wait_for(lock, wait_, [&] {
                    return asking_->answeredFor >= question || !asking_->busy;
                });
            }
        }
        lock.unlock();
        Take();
    }
    return have_ ? &names_ : nullptr;
}

} // namespace lpd
