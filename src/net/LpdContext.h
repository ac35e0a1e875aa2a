// What every LPD connection reaches through its listener: the job and queue tables,
// the settings, the traffic log, the event log and the print scheduler's start check.
#pragma once

#include <functional>
#include <vector>

#include "net/HostShares.h"
#include "net/IdleSweep.h"
#include "net/TrafficLog.h"
#include "os/EventLog.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"
#include "spool/Settings.h"

namespace lpd {

struct LpdContext {
    LpdContext(JobTable& jobTable, QueueTable& queueTable, const Settings& serverSettings,
               TrafficLog& trafficLog, std::function<void()> startNextJob = {})
        : jobs(jobTable), queues(queueTable), settings(serverSettings), log(trafficLog),
          startCheck(std::move(startNextJob)) {}

    JobTable& jobs;
    QueueTable& queues;
    const Settings& settings;
    TrafficLog& log;
    EventLog events;                  // connections refused, jobs received, requests refused
    std::function<void()> startCheck; // the scheduler's StartNextJob; may be empty
    // File bodies are read in blocks this large straight into their spool files. One
    // buffer serves every connection: all of them run on the one thread.
    std::vector<char> fileBuffer = std::vector<char>(256 * 1024);
    // Control files parsed for queue listings.
    ControlFileCache controlFiles;
    // The idle time-outs of the connections (setting idle_timeout), on one timer.
    IdleSweep idleSweep;
    // The open connections of each client address, for the per-address caps.
    HostShares hosts;
};

} // namespace lpd
