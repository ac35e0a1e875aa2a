// The event-log words of a job in the job table: who sent it, to which queue, and what
// its arrival adds up to.
#pragma once

#include "os/EventLog.h"
#include "spool/ControlFile.h"
#include "spool/JobTable.h"

namespace lpd {

// The job of a slot as its control file names it (number, host, user) and its queue.
JobEventInfo JobEventInfoOf(const JobTable& jobs, int slot);
// The same from a parse of its control file already made (null: it did not parse).
JobEventInfo JobEventInfoOf(const JobRecord& rec, const ControlFileInfo* parsed);

// The bytes of the job's data files: those the receive path stored for it, or else
// those its control file's print lines still to print name, or else its row's size.
int64_t JobDataBytes(const JobTable& jobs, int slot);
// The same from a parse of its control file already made (null: it did not parse).
int64_t JobDataBytes(const JobTable& jobs, int slot, const ControlFileInfo* parsed);

// "job ... received: N bytes" for the job of a slot, and the print lines its control
// file has that name no data file of the job (LogSkippedPrintLines).
void LogJobReceived(EventLog& events, const JobTable& jobs, int slot);

// "job ...: N print lines skipped, ..." when `info`, the parse of the slot's control
// file, skipped print lines; nothing otherwise.
void LogSkippedPrintLines(EventLog& events, const JobTable& jobs, int slot,
                          const ControlFileInfo& info);

} // namespace lpd
