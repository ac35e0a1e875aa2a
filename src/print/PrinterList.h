// The local printers' names as the server sees them, asked of the spooler on a thread of
// their own. Asking CUPS blocks until cupsd answers; a cupsd that is stopped, restarting
// or swamped would otherwise hold the event loop, and with it every connection of the
// LPD service. So the list is refreshed in the background and the last answer is used
// meanwhile: a check waits for the spooler only when it asks for a fresh list or has
// none yet, and then at most a bounded time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/PrintSpooler.h"

namespace lpd {

class PrinterList {
  public:
    // `spooler` must outlive this object; `maxAgeMs`: an answer older than this is
    // asked for again; `waitMs`: how long Get waits when it must wait.
    PrinterList(PrintSpooler& spooler, int maxAgeMs, int waitMs);
    // Waits for a question still with the spooler at most `waitMs`; one that takes longer
    // is left to end by itself (it holds what it needs, and the spooler, which lives on
    // until the process ends in the server).
    ~PrinterList();
    PrinterList(const PrinterList&) = delete;
    PrinterList& operator=(const PrinterList&) = delete;

    // The latest answer, taking one that came in since the last call. An answer older
    // than the maximum age, or any with `fresh`, is asked for again; with `fresh`, or
    // before the first answer, this waits for the new one at most `waitMs`. Null while
    // the spooler has never answered.
    const std::vector<std::string>* Get(bool fresh);

    void SetWait(int waitMs) { wait_ = std::chrono::milliseconds(waitMs); }

  private:
    struct Asking;
    void Ask();
    void Take();

    PrintSpooler& spooler_;
    std::chrono::milliseconds maxAge_;
    std::chrono::milliseconds wait_;
    std::shared_ptr<Asking> asking_;
    std::vector<std::string> names_;
    std::chrono::steady_clock::time_point askedAt_{};
    bool have_ = false;
};

} // namespace lpd
