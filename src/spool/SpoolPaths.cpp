// Spool path building.
#include "spool/SpoolPaths.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int OpenSpoolFolder(const std::string& path, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        errno = EINVAL;
        return -1;
    }
    name = path.substr(slash + 1);
    const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool RemoveSpoolFile(const std::string& path) {
    std::string name;
    const int dir = OpenSpoolFolder(path, name);
    if (dir < 0) return false;
    const bool removed = ::unlinkat(dir, name.c_str(), 0) == 0;
    const int error = errno;
    ::close(dir);
    errno = error;
    return removed;
}

bool SpoolFileGone(const std::string& path) {
    std::string name;
    const int dir = OpenSpoolFolder(path, name);
    if (dir < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
    struct stat st {};
    const bool gone =
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    ::close(dir);
    return gone;
}

} // namespace lpd
