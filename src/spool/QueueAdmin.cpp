// Queue folders and their files, for the dialogs and the queue command alike.
#include "spool/QueueAdmin.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

const char* QueueNameProblem(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.size() > MAX_QUEUE_NAME_BYTES)
        return "it is longer than 254 bytes, the most a client's command carries";
    for (char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 127)
            return "it holds a blank or a control character (RFC 1179 ends a queue name at a "
                   "blank)";
    if (!IsPlainName(name)) return "it holds a '/', '\\' or ':'";
    if (name[0] == '.') return "it begins with '.' (such folders are hidden from the queue scan)";
    return nullptr;
}

bool IsUsableQueueName(std::string_view name) {
    return QueueNameProblem(name) == nullptr;
}

std::string NormaliseQueueName(const std::string& name) {
    std::size_t begin = 0, end = name.size();
    while (begin < end && IsBlank(name[begin]))
        ++begin;
    while (end > begin && IsBlank(name[end - 1]))
        --end;
    std::string out = name.substr(begin, end - begin);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

MakeQueueResult MakeQueueDirectory(const std::string& spooldir, const std::string& name) {
    // A name that is no plain folder name would create a folder elsewhere.
    if (!IsUsableQueueName(name)) return MakeQueueResult::CannotMake;
    const std::string dir = QueueDir(spooldir, name);
    if (::mkdir(dir.c_str(), 0777) == 0) return MakeQueueResult::Made;
    return errno == EEXIST ? MakeQueueResult::Exists : MakeQueueResult::CannotMake;
}

bool WriteNewQueueFiles(const QueueConfig& config, const Settings& settings,
                        const std::string& name) {
    bool saved = SaveQueueConfig(config, settings, name);
    bool ready = WriteQueueStatus(settings.spooldir, name, QueueState::Online);
    return saved && ready;
}

bool RemoveQueueDirectory(const std::string& spooldir, const std::string& name) {
    // Only a queue's own folder is ever emptied: never a path outside the spool directory.
    if (!IsPlainName(name)) return false;
    const int spool = ::open(spooldir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (spool < 0) return false;
    // The folder itself, never what a link in its place points to; every entry goes
    // relative to it, so a folder swapped for a link meanwhile changes nothing.
    const int dir = ::openat(spool, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        ::close(spool);
        errno = error;
        return false;
    }
    std::vector<std::string> entries;
    if (DIR* d = ::fdopendir(::dup(dir))) {
        while (dirent* e = ::readdir(d)) {
            if (entries.size() >= REMOVE_MAX_ENTRIES) break;
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") entries.emplace_back(n);
        }
        ::closedir(d);
    }
    for (const std::string& e : entries)
        if (e[0] != '.') ::unlinkat(dir, e.c_str(), 0);
    ::close(dir);
    const bool removed = ::unlinkat(spool, name.c_str(), AT_REMOVEDIR) == 0;
    const int error = errno;
    ::close(spool);
    errno = error;
    return removed;
}

bool QueueDirectoryExists(const std::string& spooldir, const std::string& name) {
    struct stat st {};
    return IsPlainName(name) && ::lstat(QueueDir(spooldir, name).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool QueueFolderIsLink(const std::string& spooldir, const std::string& name) {
    struct stat st {};
    return IsPlainName(name) && ::lstat(QueueDir(spooldir, name).c_str(), &st) == 0 &&
           S_ISLNK(st.st_mode);
}

} // namespace lpd
