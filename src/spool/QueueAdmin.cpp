// Queue folders and their files, for the dialogs and the queue command alike.
#include "spool/QueueAdmin.h"

#include <cerrno>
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

bool IsUsableQueueName(const std::string& name) {
    return IsPlainName(name) && name[0] != '.';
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
    const std::string dir = QueueDir(spooldir, name);
    std::vector<std::string> entries;
    if (ListDirectory(dir, entries)) {
        if (entries.size() > REMOVE_MAX_ENTRIES) entries.resize(REMOVE_MAX_ENTRIES);
        for (const std::string& e : entries)
            if (e[0] != '.') ::unlink((dir + "/" + e).c_str());
    }
    return ::rmdir(dir.c_str()) == 0;
}

bool QueueDirectoryExists(const std::string& spooldir, const std::string& name) {
    struct stat st {};
    return IsPlainName(name) && ::stat(QueueDir(spooldir, name).c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

} // namespace lpd
