// The local printers' names as the server sees them, asked of the spooler on a thread of
// their own. Asking CUPS blocks until cupsd answers; a cupsd that is stopped, restarting
// or swamped would otherwise hold the event loop, and with it every connection of the
// LPD service. So the list is refreshed in the background and the last answer is used
// meanwhile: a check waits for the spooler only when it asks for a fresh list or has
// none yet, and then at most a bounded time.
//
// The asking thread belongs to the list: it is started with the first question and
// joined by Stop or the destructor, so it never calls a spooler that is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/PrintSpooler.h"

namespace lpd {

class PrinterList {
  public:
    // `spooler` must outlive this object; `maxAgeMs`: an answer older than this is
    // asked for again; `waitMs`: how long Get waits when it must wait.
    PrinterList(PrintSpooler& spooler, int maxAgeMs, int waitMs);
    // Ends the asking thread. A question still with the spooler is waited for to its
    // end, since the thread is inside the spooler: where the spooler may not answer at
    // all, call Stop first, which waits only a bounded time.
    ~PrinterList();
    PrinterList(const PrinterList&) = delete;
    PrinterList& operator=(const PrinterList&) = delete;

    // The latest answer, taking one that came in since the last call. An answer older
    // than the maximum age, or any with `fresh`, is asked for again; with `fresh`, or
    // before the first answer, this waits for the new one at most `waitMs`. Null while
    // the spooler has never answered.
    const std::vector<std::string>* Get(bool fresh);

    void SetWait(int waitMs);

    // No question is asked from now on, and the asking thread ends: at once when it is
    // not with the spooler, else when the spooler answers. True when it has ended (and
    // been joined) within `bound`; false when it is still inside the spooler, which then
    // must outlive it, however long that takes (the server ends the process instead).
    bool Stop(std::chrono::milliseconds bound);

  private:
    void Run();
    void Take(); // the caller holds m_

    PrintSpooler& spooler_;
    std::chrono::milliseconds maxAge_;

    // The list's own copy of the last answer taken (the thread that calls Get only).
    std::vector<std::string> names_;
    std::chrono::steady_clock::time_point askedAt_{};
    bool have_ = false;

    // Shared with the asking thread. Questions are numbered: `wanted_` is the last one
    // asked for, `answeredFor_` the one whose answer is in `answer_`. The thread asks
    // again while a newer question came in during its last one.
    std::mutex m_;
    std::condition_variable asked_;    // a question, or the stop
    std::condition_variable answered_; // an answer, or the thread's end
    std::chrono::milliseconds wait_;
    uint64_t wanted_ = 0;
    uint64_t answeredFor_ = 0;
    bool unread_ = false;
    std::vector<std::string> answer_;
    std::chrono::steady_clock::time_point answerAskedAt_{};
    bool stop_ = false;
    bool running_ = false; // the thread is started and has not left its loop
    std::thread thread_;
};

} // namespace lpd
