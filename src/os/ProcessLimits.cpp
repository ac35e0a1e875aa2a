// The open-file and file-size limits of the process.
#include "os/ProcessLimits.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lpd {

int64_t OpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : int64_t(limit.rlim_cur);
}

int64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A hard limit above what the kernel takes (fs.nr_open) is refused as a whole:
        // the soft limit then stays where it was.
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return OpenFileLimit();
}

int OpenDescriptorCount() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1; // the directory's own descriptor
}

void ReserveDescriptorTable(int count) {
    const int64_t limit = OpenFileLimit();
    if (limit > 0 && limit < count) count = int(limit);
    if (count <= 1) return;
    // A descriptor at the table's last place makes the kernel size the table for it;
    // closing it again leaves the table as large.
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) return;
    int high = ::fcntl(probe, F_DUPFD_CLOEXEC, count - 1);
    if (high >= 0) ::close(high);
    ::close(probe);
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace lpd
