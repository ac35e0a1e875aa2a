// lpd --check: what the server would start with, read and judged without starting it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "server/SettingsStore.h"

namespace lpd {

// Reads the settings (creating nothing) and every queue of the spool directory, and
// writes one line to `out` for each: the settings file, each value not used as
// written, the spool directory, and per queue whether it can print or why not (no
// config file, a config file that cannot be read, no printer configured, a printer
// that is not among `printers`, a queue directory the server cannot use, a queue
// beyond the table's 20). A spool directory that is not there yet is no fault: the
// server makes it when it starts, and with it the queue of the setting first_queue;
// a spool directory without a queue, and with none to come, is one. `printers()`: the
// spooler's printer names, the
// system's and the built-in one. `explicitFile`: the settings file was named on the
// command line, so its absence is a fault. Returns EXIT_OK when nothing is wrong,
// else EXIT_PROBLEM.
int RunConfigCheck(SettingsStore& store, bool explicitFile,
                   const std::function<std::vector<std::string>()>& printers, std::FILE* out);

} // namespace lpd
