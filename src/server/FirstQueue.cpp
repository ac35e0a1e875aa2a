// The first-start queue.
#include "server/FirstQueue.h"

#include <cerrno>
#include <cstring>

#include "output/FilePrinter.h"
#include "spool/QueueAdmin.h"
#include "spool/SpoolPaths.h"

namespace lpd {

std::string FirstQueuePrinter(const std::string& defaultDestination) {
    return defaultDestination.empty() ? std::string(BUILTIN_PRINTER_NAME) : defaultDestination;
}

FirstQueueResult MakeFirstQueue(const Settings& settings,
                                const std::function<std::string()>& defaultDestination) {
    FirstQueueResult out;
    if (settings.first_queue.empty()) return out;
    const std::string name = NormaliseQueueName(settings.first_queue);
    if (!IsUsableQueueName(name)) {
        out.line = "The setting first_queue=" + settings.first_queue +
                   " is no queue name (a folder name without '/', ':' and leading '.'): no "
                   "queue was made.";
        return out;
    }
    const std::string cups = defaultDestination ? defaultDestination() : std::string();
    const std::string printer = FirstQueuePrinter(cups);
    const std::string dir = QueueDir(settings.spooldir, name);
    switch (MakeQueueDirectory(settings.spooldir, name)) {
    case MakeQueueResult::Made:
        break;
    case MakeQueueResult::Exists:
        return out;
    case MakeQueueResult::CannotMake:
        out.line = "The queue " + name + " of the setting first_queue cannot be made: " + dir +
                   ": " + std::strerror(errno) + ".";
        return out;
    }
    if (!WriteNewQueueFiles(NewQueueDefaults(printer), settings, name)) {
        int error = errno;
        RemoveQueueDirectory(settings.spooldir, name);
        out.line = "The queue " + name + " of the setting first_queue cannot be made: its " +
                   "files in " + dir + " cannot be written: " + std::strerror(error) + ".";
        return out;
    }
    out.made = true;
    out.line = "queue " + name + " made with the new spool directory " + settings.spooldir +
               ": it prints on " +
               (cups.empty() ? printer + " (documents go to " + settings.output_dir + ")"
                             : printer + ", the default destination of CUPS");
    return out;
}

} // namespace lpd
