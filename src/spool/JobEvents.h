// The event-log words of a job in the job table: who sent it, to which queue, and what
// its arrival adds up to.
#pragma once

#include "platform/EventLog.h"
#include "spool/JobTable.h"

namespace lpd {

// The job of a slot as its control file names it (number, host, user) and its queue.
JobEventInfo JobEventInfoOf(const JobTable& jobs, int slot);

// The bytes of the data files stored for the job (0 for a reloaded job, whose files the
// receive path did not store: then its row's size).
int64_t JobDataBytes(const JobTable& jobs, int slot);

// "job ... received: N bytes" for the job of a slot.
void LogJobReceived(EventLog& events, const JobTable& jobs, int slot);

} // namespace lpd
