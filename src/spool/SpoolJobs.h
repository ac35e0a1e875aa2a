// The jobs of a queue folder as another process sees them: from the files alone, since
// the server's job table lives in the server. What the shell's job list and cancel
// build on. A running server takes part only through the files: it marks the copy it
// prints with a lock on the control file (PrintingLock), and it notices a control file
// deleted behind its back and takes the job out of its table (QueueWatch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool/ControlFile.h"

namespace lpd {

enum class SpoolJobState {
    Waiting,   // every data file there: the job prints when its queue lets it
    Printing,  // the server prints a copy of it now
    Receiving, // its control file is there, not yet every data file its print lines name
};

struct SpoolJob {
    std::string controlName; // "cfA012pc1"
    ControlFileInfo info;
    int64_t size = 0; // bytes of the data files its print lines name, as far as they are there
    SpoolJobState state = SpoolJobState::Waiting;
};

// Every job of spooldir/queue whose control file parses (as the queue listing counts
// them), in name order. False when the queue folder cannot be listed.
bool ListSpoolJobs(const std::string& spooldir, const std::string& queue,
                   std::vector<SpoolJob>& jobs);

// Deletes a job's files as the window's Delete Job does: the control file first (the
// job is whole while it stands), then every file its U lines name; never through a
// queue folder that is a link. False, with errno, when the control file is still there.
bool RemoveSpoolJob(const std::string& spooldir, const std::string& queue, const SpoolJob& job);

} // namespace lpd
