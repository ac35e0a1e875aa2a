// Questions to the print system on a thread of their own.
#include "print/PrinterQuestions.h"

#include <QMetaObject>

namespace lpd {

PrinterQuestions::PrinterQuestions(QObject* parent) : QObject(parent) {}

PrinterQuestions::~PrinterQuestions() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PrinterQuestions::Ask(QObject* asker, Question question) {
    const uint64_t id = nextId_++;
    askers_[id] = asker;
    if (!asker) anyAsker_[id] = true;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) {
            askers_.erase(id);
            anyAsker_.erase(id);
            return;
        }
        asked_.push_back({id, std::move(question)});
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
}

void PrinterQuestions::Run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !asked_.empty(); });
        if (stopping_) break;
        Asked next = std::move(asked_.front());
        asked_.pop_front();
        running_ = true;
        lock.unlock();
        Answer answer = next.question();
        lock.lock();
        running_ = false;
        answered_.push_back({next.id, std::move(answer)});
        // The object outlives the thread (its destructor joins it), so the call that
        // wakes the UI thread's loop always has a receiver. By name: the event carries
        // nothing of ours (the answers cross under m_), so no hand-over rests on Qt's
        // own locking, which ThreadSanitizer cannot see.
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
        wake_.notify_all();
    }
    ended_ = true;
    wake_.notify_all();
}

void PrinterQuestions::Deliver() {
    std::deque<Answered> ready;
    {
        std::lock_guard<std::mutex> lock(m_);
        ready.swap(answered_);
    }
    for (Answered& a : ready) {
        auto asker = askers_.find(a.id);
        const bool alive = asker != askers_.end() && (anyAsker_.count(a.id) || asker->second);
        if (asker != askers_.end()) askers_.erase(asker);
        anyAsker_.erase(a.id);
        if (alive && a.answer) a.answer();
    }
}

bool PrinterQuestions::Stop(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_);
    stopping_ = true;
    wake_.notify_all();
    if (!thread_.joinable()) return true;
    if (!wake_.wait_for(lock, bound, [this] { return ended_; })) return false;
    lock.unlock();
    thread_.join();
    return true;
}

} // namespace lpd
