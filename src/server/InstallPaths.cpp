// The installation's data folder.
#include "server/InstallPaths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace lpd {

namespace {
// Finds an installation's data folder from where the running executable lies, and picks the
// default mapping file: the current directory's copy first, then the installed one. A folder that
// cannot be found is an empty string, which callers test before building on it.
bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, std::size_t(n));
    std::size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string InstalledDataDir(const std::string& programDir) {
    if (programDir.empty()) return {};
    char resolved[PATH_MAX];
    const std::string candidate = programDir + "/../share/" + DATA_FOLDER;
    if (!::realpath(candidate.c_str(), resolved)) return {};
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return resolved;
}

std::string DefaultEbcdicMapPath(const std::string& currentDir, const std::string& programDir) {
    const std::string here = currentDir + "/" + DEFAULT_MAPPING_FILE;
    if (IsFile(here)) return here;
    const std::string data = InstalledDataDir(programDir);
    if (!data.empty() && IsFile(data + "/" + DEFAULT_MAPPING_FILE))
        return data + "/" + DEFAULT_MAPPING_FILE;
    // Neither copy exists: the result then names a file that is not there.
    return here;
}

} // namespace lpd
