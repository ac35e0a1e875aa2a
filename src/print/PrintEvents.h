// The event-log lines of print attempts: the scheduler tells it when a print path starts
// a job and when it has returned, and it says what became of the job: printed (on which
// printer, how many pages or bytes, in how long), or failed and why. A job whose print
// path could not begin stays waiting and is tried again at every start check; it is
// logged once per job and reason, not at every check.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "os/EventLog.h"
#include "output/FilePrinter.h"
#include "print/PrintJob.h"
#include "spool/JobTable.h"

namespace lpd {

// A copy that came out as a file of the built-in printer: the job's document name and
// the file.
struct WrittenCopy {
    std::string document;
    std::string file;
};

class PrintEvents {
  public:
    void SetEventLog(EventLog events) { events_ = events; }
    // The documents completed as files (the built-in printer's): a copy that wrote one
    // names it in its line. Null: none are told.
    void SetWrittenDocuments(const WrittenDocuments* written) { written_ = written; }

    // A print path is about to print `job`, one copy of the job in `slot`, on `printer`.
    void Begin(const JobTable& jobs, int slot, const PrintJob& job, const std::string& printer);
    // The print path has returned. pages: the pages it drew, or -1 for a raw document.
    // Returns the file the printed copy was written to, if it was.
    std::optional<WrittenCopy> End(const JobTable& jobs, int slot, int pages);
    // The copy begun in `slot` did not end as a printed copy, for the reason given (the
    // shut-down gave it up); nothing more is said of it.
    void NotFinished(int slot, const std::string& why);

  private:
    EventLog events_;
    int slot_ = -1;
    uint64_t generation_ = 0;
    std::string printer_;
    // Taken before the print: once its last copy is marked done, a control file names
    // no job any more.
    JobEventInfo job_;
    int64_t bytes_ = 0;
    std::chrono::steady_clock::time_point started_{};
    const WrittenDocuments* written_ = nullptr;
    uint64_t writtenBefore_ = 0; // the documents completed before the copy began
    std::string document_;
    // Per slot: the job (by generation) whose failure to begin was last logged.
    std::array<uint64_t, JOB_SLOTS> notBegun_{};
};

} // namespace lpd
