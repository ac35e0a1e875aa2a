// Why a queue cannot print.
#include "print/QueueReadiness.h"

#include <algorithm>

namespace lpd {

QueueProblem QueuePrintProblem(const QueueConfig& config,
                               const std::vector<std::string>& printers) {
    return QueuePrintProblemSoFar(config, &printers);
}

QueueProblem QueuePrintProblemSoFar(const QueueConfig& config,
                                    const std::vector<std::string>* printers) {
    if (config.printerName.empty()) return QueueProblem::NoPrinter;
    if (printers &&
        std::find(printers->begin(), printers->end(), config.printerName) == printers->end())
        return QueueProblem::PrinterNotFound;
    return QueueProblem::Ready;
}

const char* QueueProblemText(QueueProblem problem) {
    switch (problem) {
    case QueueProblem::Ready:
        return "ready";
    case QueueProblem::NoPrinter:
        return "no printer configured";
    case QueueProblem::PrinterNotFound:
        return "printer not found";
    }
    return "ready";
}

std::string QueueHoldReason(QueueProblem problem, const QueueConfig& config, bool hasConfigFile) {
    switch (problem) {
    case QueueProblem::Ready:
        return {};
    case QueueProblem::NoPrinter:
        return hasConfigFile
                   ? QueueProblemText(problem)
                   : std::string(QueueProblemText(problem)) + " (the queue has no config file)";
    case QueueProblem::PrinterNotFound:
        return std::string(QueueProblemText(problem)) + ": " + config.printerName;
    }
    return {};
}

} // namespace lpd
