// A queue folder's jobs from its files.
#include "spool/SpoolJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "spool/PrintingLock.h"
#include "spool/QueueAdmin.h"
#include "spool/SpoolPaths.h"

namespace lpd {

// Rebuilds a queue's jobs from the files in its folder, and deletes the files of one job. The
// listing goes through the sorted folder names, keeps the control files that are regular files and
// parse, and looks up the data files each one names to work out size and state. Removal takes a
// job from such a listing but reads its control file afresh, since it may have changed in between.
bool ListSpoolJobs(const std::string& spooldir, const std::string& queue,
                   std::vector<SpoolJob>& jobs) {
    jobs.clear();
    if (!QueueDirectoryExists(spooldir, queue)) return false;
    const std::string dir = QueueDir(spooldir, queue);
    std::vector<std::string> names;
    if (!ListDirectory(dir, names)) return false;
    for (const std::string& name : names) {
        if (!IsControlFileName(name.c_str())) continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a link named like a control file is skipped.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        SpoolJob job;
        job.controlName = name;
        if (!ParseControlFile(path, job.info)) continue;
        std::vector<std::string> seen;
        bool complete = true;
        for (const std::string& file : job.info.printFiles) {
            // A data file named by several print lines counts once: a 500-byte file named twice
            // adds 500 to the size, not 1000.
            if (file.empty() || std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
            seen.push_back(file);
            struct stat data {};
            if (::lstat((dir + "/" + file).c_str(), &data) == 0 && S_ISREG(data.st_mode))
                job.size += int64_t(data.st_size);
            else
                complete = false;
        }
        // Completeness comes first: a job with a data file missing is Receiving, and its lock is
        // not even asked for.
        job.state = !complete              ? SpoolJobState::Receiving
                    : IsBeingPrinted(path) ? SpoolJobState::Printing
                                           : SpoolJobState::Waiting;
        jobs.push_back(std::move(job));
    }
    return true;
}

bool RemoveSpoolJob(const std::string& spooldir, const std::string& queue, const SpoolJob& job) {
    if (!IsPlainName(queue) || !IsPlainName(job.controlName)) {
        errno = EINVAL;
        return false;
    }
    const std::string path = SpoolPath(spooldir, queue, job.controlName);
    // The U lines as the file says them now, as the window's delete reads them.
    ControlFileInfo info;
    // When the file no longer parses, the names from the listing are used, so the data files can
    // still be deleted.
    if (!ParseControlFile(path, info)) info = job.info;
    // A control file already gone is no failure; the data files still have to go.
    if (!RemoveSpoolFile(path) && errno != ENOENT) return false;
    for (const std::string& name : info.unlinkFiles)
        if (IsPlainName(name)) RemoveSpoolFile(SpoolPath(spooldir, queue, name));
    return true;
}

} // namespace lpd
