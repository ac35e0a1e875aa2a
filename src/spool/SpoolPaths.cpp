// Spool path building.
#include "spool/SpoolPaths.h"

#include <algorithm>
#include <dirent.h>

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

bool ListDirectory(const std::string& dir, std::vector<std::string>& names) {
    names.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace lpd
