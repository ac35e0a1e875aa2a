// Start-up: the queue table from the spool directory's subdirectories, the clean-up of
// what a crash or a failed job left in the queue directories, and the reload of every
// job whose files are all there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/EventLog.h"
#include "os/MessageSink.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"

namespace lpd {

// A folder of the spool directory that is not served as a queue, and why: its name
// breaks the queue name rule (QueueNameProblem), or it is a symbolic link (whose files
// the server would print and delete outside the spool directory).
struct RefusedFolder {
    std::string name;
    std::string why;
};

// Rebuilds the table from the spool directory (at most 20 queues, in directory order,
// names starting with "." skipped); each state comes from the queue's status file. Only
// folders themselves whose names keep the queue name rule are queues; the others are
// skipped, and named in `refused` when given.
void ScanQueues(QueueTable& queues, const std::string& spooldir,
                std::vector<RefusedFolder>* refused = nullptr);

// What a rescan changed: the queues added and removed, in table order; and every folder
// skipped as ScanQueues skips it, in directory order.
struct QueueChanges {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<RefusedFolder> refused;
};

// Brings a running server's table up to date with the spool directory, by the rules of
// ScanQueues: queues whose directory is gone leave the table; directories not yet in it
// are added in directory order, each state from its status file, while there is room
// (20 queues); the queues that stay keep their place and their state. An unreadable
// spool directory leaves the table as it is (a passing failure must not drop queues).
QueueChanges RescanQueues(QueueTable& queues, const std::string& spooldir);

// While there is no queue: asks for one through `defineQueue` (the queue dialog; may be
// empty), then shows message 32807; Cancel continues without queues.
void EnsureQueueExists(QueueTable& queues, MessageSink& messages,
                       const std::function<void()>& defineQueue = {});

// Cleans up each queue directory (CleanUpQueueDirectory), then puts every job that can
// print into the job table, each in a slot of its own: a control file that parses and
// whose print lines not yet done all name data files that are there. Spool files take
// their names only once complete, so a file under a job's name is whole. Each file the
// clean-up removes, and each print line skipped (JobEvents), is logged to `events`.
void ReloadJobs(JobTable& jobs, const QueueTable& queues, EventLog events = EventLog());

// Puts into the job table the jobs of the named queues' directories that can print and
// that no slot holds yet (a queue found while the server runs, files spooled there by
// hand), as ReloadJobs does but without its clean-up: a client may have a transfer
// under way into any queue directory. A control file that a slot holds, the job of a
// transfer among them, is never loaded twice. Returns how many were loaded.
int ReloadUnclaimedJobs(JobTable& jobs, const std::vector<std::string>& queues,
                        EventLog events = EventLog());

// Settles the copy records a crash left (RecoverCopyRecords: a copy whose document came
// out is marked done), then removes from one queue directory the job files that belong
// to no job that can print:
// partial spool files (".cfA001host", ".dfA001host": a transfer that never ended),
// control files that do not parse (empty, unreadable, larger than CONTROL_FILE_MAX,
// every print line done) or whose data files are not all there, and data files that no printable
// job's control file names. Files a printable job names stay, whatever other control files say.
// Only names of the RFC's form ("cfA001host", "dfA001host") are job files: the queue's own files
// (`config`, `status`) and anything else are never touched. Returns the names removed,
// in name order; each is logged to `events` with its queue (the directory's name) and
// why it went.
std::vector<std::string> CleanUpQueueDirectory(const std::string& dir,
                                               EventLog events = EventLog());

} // namespace lpd
