// Start-up: the queue table from the spool directory's subdirectories, and the reload
// of every job whose control file is still in a queue directory.
#pragma once

#include <functional>

#include "platform/MessageSink.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"

namespace lpd {

// Rebuilds the table from the spool directory (at most 20 queues, in directory order,
// names starting with "." skipped); each state comes from the queue's status file.
void ScanQueues(QueueTable& queues, const std::string& spooldir);

// While there is no queue: asks for one through `defineQueue` (the queue dialog; may be
// empty), then shows message 32807; Cancel continues without queues.
void EnsureQueueExists(QueueTable& queues, MessageSink& messages,
                       const std::function<void()>& defineQueue = {});

// Puts every complete job of every queue into the job table, each in a slot of its own.
void ReloadJobs(JobTable& jobs, const QueueTable& queues);

} // namespace lpd
