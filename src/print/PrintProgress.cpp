// Progress of a copy applied to the job table.
#include "print/PrintProgress.h"

namespace lpd {

bool HoldsJob(const JobTable& jobs, const PrintTicket& ticket) {
    if (!JobTable::ValidSlot(ticket.slot)) return false;
    const JobRecord& job = jobs.Slot(ticket.slot);
    // A slot given to another job fails here: a ticket of generation 7 does not match a job of 8.
    return job.inUse == 1 && job.row && job.generation == ticket.generation;
}

void ApplyJobRow(JobTable& jobs, const PrintTicket& ticket, const JobRow& row) {
    if (!HoldsJob(jobs, ticket)) return;
    *jobs.Slot(ticket.slot).row = row;
    jobs.UpdateJobRow(ticket.slot);
}

// The generation is fixed now, so later rows cannot reach a successor in the slot; HoldsJob
// refuses an invalid slot.
JobRowProgress::JobRowProgress(JobTable& jobs, int slot)
    : JobRowProgress(
          jobs, PrintTicket{slot, JobTable::ValidSlot(slot) ? jobs.Slot(slot).generation : 0}) {}

} // namespace lpd
