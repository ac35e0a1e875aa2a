// The queue a start makes together with the spool directory (setting first_queue), so
// that a new service prints its first job instead of holding it: the queue dialog's
// defaults, on CUPS's default destination or, where there is none, on the built-in
// printer.
#pragma once

#include <functional>
#include <string>

#include "spool/Settings.h"

namespace lpd {

struct FirstQueueResult {
    bool made = false;
    // The line for the operator: the queue and its printer, or why none was made; empty
    // when first_queue is not set.
    std::string line;
};

// Makes the queue named by settings.first_queue (trimmed and folded as a new queue's
// name) in the spool directory, ready to print. `defaultDestination` gives CUPS's
// default destination, empty when there is none.
FirstQueueResult MakeFirstQueue(const Settings& settings,
                                const std::function<std::string()>& defaultDestination);

// The printer a first queue gets: `defaultDestination`, or the built-in printer.
std::string FirstQueuePrinter(const std::string& defaultDestination);

} // namespace lpd
