// Whether a queue can print, and if not why: from its loaded definition and the names
// of the local printers. A queue that cannot print holds its jobs; this is the reason
// shown for them (queue status, job rows, the event log, the configuration check).
#pragma once

#include <string>
#include <vector>

#include "spool/QueueConfig.h"

namespace lpd {

enum class QueueProblem {
    Ready,           // the queue's printer is one of the local printers
    NoPrinter,       // the definition names no printer (also a queue without a config file)
    PrinterNotFound, // the named printer is not among the local printers
};

// `printers`: the spooler's printer names, as FilePrinter::EnumPrinters lists them (the
// system's printers and the built-in one). Names compare exactly, as OpenPrinter does.
QueueProblem QueuePrintProblem(const QueueConfig& config, const std::vector<std::string>& printers);
// The same, where `printers` is null while the spooler has not listed its printers yet:
// then a queue that names a printer counts as ready (it cannot be known to be missing).
QueueProblem QueuePrintProblemSoFar(const QueueConfig& config,
                                    const std::vector<std::string>* printers);

// The problem in plain words: "ready", "no printer configured", "printer not found".
const char* QueueProblemText(QueueProblem problem);

// Why the queue's jobs wait, as the job rows, the queue listing and the event log say
// it: "no printer configured", "no printer configured (the queue has no config file)",
// "printer not found: <name>"; empty when the queue can print.
std::string QueueHoldReason(QueueProblem problem, const QueueConfig& config, bool hasConfigFile);

} // namespace lpd
