// Spool path building.
#include "spool/SpoolPaths.h"

namespace lpd {

bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("\\/:") == std::string_view::npos;
}

std::string QueueDir(std::string_view spooldir, std::string_view queue) {
    std::string p;
    p.reserve(spooldir.size() + queue.size() + 1);
    p.append(spooldir).append("/").append(queue);
    return p;
}

std::string SpoolPath(std::string_view spooldir, std::string_view queue, std::string_view file) {
    std::string p = QueueDir(spooldir, queue);
    p.append("/").append(file);
    return p;
}

} // namespace lpd
