// `vlpd jobs` and `vlpd cancel`: the jobs of the spool directory from the shell.
//
//   jobs [--config FILE] [--spooldir DIR] [--json] [QUEUE]
//   cancel [--config FILE] [--spooldir DIR] QUEUE JOB... | --all
//
// Both read the queue folders' files, as the queue listing of `lpq` does; cancel deletes
// what the window's Delete Job deletes (the control file, then the files its U lines
// name), and a running server takes the job out of its table within a second, a print
// under way stopped. A job still arriving is refused: its client would only send it
// again.
//
// Exit status: 0 done, 1 failed (no such queue or job, a job still arriving, cannot
// delete), 2 usage.
#pragma once

#include <string>
#include <vector>

#include "server/ShellCommand.h"

namespace lpd {

// args: what follows the word "jobs" or "cancel".
int RunJobsCommand(const std::vector<std::string>& args, const QueueCommandEnv& env);
int RunCancelCommand(const std::vector<std::string>& args, const QueueCommandEnv& env);

// The program's entries for `argv[0] jobs ...` and `argv[0] cancel ...`.
int RunJobsCommand(int argc, char** argv);
int RunCancelCommand(int argc, char** argv);

} // namespace lpd
