// What a print path tells of the copy it prints, while it prints it: the job's row as it
// changes, each page it ends, and its end. The print paths call it on the thread they
// print on. The scheduler applies it to the job's own row in the job table
// (JobRowProgress); the print worker posts it, in order, to the UI thread, where it is
// applied the same way; the test page has no row and passes it by.
#pragma once

#include <cstdint>

#include "spool/JobTable.h"
#include "spool/JobTypes.h"

namespace lpd {

// Which copy of which job: the slot and the generation of the job that held it.
struct PrintTicket {
    int slot = -1;
    uint64_t generation = 0;
};

class PrintProgress {
  public:
    virtual ~PrintProgress() = default;
    // The job's row as it now stands: the document, owner, time and copies of its control
    // file (page path); Printing once its output begins; Completed once the copy is done.
    virtual void RowChanged(const JobRow& row) = 0;
    // The page device ended a page (text pages, the banner page and SCS pages alike).
    virtual void PageEnded() = 0;
    // The print path has returned, once per copy. begun: its output began (the row left
    // Idle); false when it could not begin (no printer, raw data refused, no device) and
    // the job stays Idle, to be tried again.
    virtual void Ended(bool begun) = 0;
};

// The slot still holds the job of the ticket (it may have been removed meanwhile, and
// the slot given to another).
bool HoldsJob(const JobTable& jobs, const PrintTicket& ticket);

// The row's new contents into the row of the ticket's job, redrawn; nothing when the
// slot no longer holds that job.
void ApplyJobRow(JobTable& jobs, const PrintTicket& ticket, const JobRow& row);

// A copy printed on the UI thread: its rows go straight into the job table.
class JobRowProgress : public PrintProgress {
  public:
    JobRowProgress(JobTable& jobs, PrintTicket ticket) : jobs_(jobs), ticket_(ticket) {}
    // The copy of the job that holds `slot` now.
    JobRowProgress(JobTable& jobs, int slot);

    void RowChanged(const JobRow& row) override { ApplyJobRow(jobs_, ticket_, row); }
    void PageEnded() override { ++pages_; }
    void Ended(bool begun) override { begun_ = begun; }

    int Pages() const { return pages_; }
    bool Begun() const { return begun_; }

  private:
    JobTable& jobs_;
    PrintTicket ticket_;
    int pages_ = 0;
    bool begun_ = false;
};

// For a copy nobody follows: the test page.
class NoProgress : public PrintProgress {
  public:
    void RowChanged(const JobRow&) override {}
    void PageEnded() override {}
    void Ended(bool) override {}
};

} // namespace lpd
