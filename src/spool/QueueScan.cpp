// Spool directory scan, start-up clean-up and recovery.
#include "spool/QueueScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "spool/ControlFile.h"
#include "spool/CopyRecord.h"
#include "spool/JobEvents.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"
#include "spool/Strings.h"

namespace lpd {

namespace {

// Whether the entry `name` of the spool directory is a queue folder. Hidden names and
// anything that is not a folder are passed by in silence; a folder (or a link to one)
// that cannot be served says why in `why`.
bool IsQueueFolder(const std::string& spooldir, const std::string& name, std::string& why) {
    why.clear();
    if (name.empty() || name[0] == '.') return false;
    const std::string path = spooldir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            why = "it is a symbolic link, not a folder of the spool directory";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    if (const char* problem = QueueNameProblem(name)) {
        why = problem;
        return false;
    }
    return true;
}

// Only plain files are job files; a link or a directory under a job's name is left alone.
bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only files of the RFC's form are job files the server made: "cfA001host", "dfA001host",
// and their hidden names while they arrive (".dfA001host", SpoolFile). Nothing else in a
// queue directory is ever removed.
bool IsPartialSpoolName(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return false;
    std::string_view rest = std::string_view(name).substr(1);
    return IsJobFileName(rest, 'c') || IsJobFileName(rest, 'd');
}

// What one queue directory holds: the control files of jobs that can print, and the
// files to remove with the reason why, both in name order.
struct StaleFile {
    std::string name;
    std::string why;
};
struct QueueContents {
    std::vector<std::string> printable;
    std::vector<StaleFile> stale;
};

// Why a control file's job cannot print, or empty when it can. `named` gets the data
// files it names (to keep when it can print).
std::string WhyNotPrintable(const std::string& dir, const std::string& name,
                            std::vector<std::string>& named) {
    named.clear();
    const std::string path = dir + "/" + name;
    Parsed<ControlFileInfo> parsed = ReadControlFile(path, PrintLineList::Listed);
    if (parsed.error == ParseError::TooLarge) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            return "a control file of " + std::to_string(st.st_size) +
                   " bytes, larger than the limit of " + std::to_string(CONTROL_FILE_MAX);
    }
    if (parsed.error != ParseError::None && parsed.error != ParseError::NoPrintLine)
        return "the control file cannot be read";
    named = std::move(parsed.value.dataFiles);
    if (parsed.error == ParseError::NoPrintLine) return "no print line left to print";
    for (const ControlPrintLine& line : parsed->printLines) {
        const std::string& file = named[line.file];
        if (!line.done && !IsRegularFile(dir + "/" + file))
            return "its data file " + file + " is missing (the job did not all arrive)";
    }
    return {};
}

QueueContents SortQueueDirectory(const std::string& dir, const std::vector<std::string>& names) {
    QueueContents out;
    std::set<std::string> kept;                  // every file a printable job names
    std::map<std::string, std::string> unusable; // control file name: why
    std::vector<std::string> named;
    for (const std::string& name : names) {
        if (!IsControlFileName(name.c_str())) continue;
        if (!IsRegularFile(dir + "/" + name)) continue;
        std::string why = WhyNotPrintable(dir, name, named);
        if (why.empty()) {
            out.printable.push_back(name);
            kept.insert(named.begin(), named.end());
        } else {
            unusable[name] = std::move(why);
        }
    }
    for (const std::string& name : names) {
        std::string why;
        if (IsPartialSpoolName(name))
            why = "a transfer that never ended";
        else if (IsJobFileName(name, 'c') && unusable.count(name))
            why = unusable[name];
        else if (IsJobFileName(name, 'd') && kept.count(name) == 0)
            why = "no job to print names this data file";
        if (!why.empty() && IsRegularFile(dir + "/" + name))
            out.stale.push_back({name, std::move(why)});
    }
    return out;
}

std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void ScanQueues(QueueTable& queues, const std::string& spooldir,
                std::vector<RefusedFolder>* refused) {
    queues.Clear();
    std::vector<std::string> names;
    if (!ListDirectory(spooldir, names)) return;
    std::string why;
    for (const std::string& name : names) {
        if (!IsQueueFolder(spooldir, name, why)) {
            if (refused && !why.empty()) refused->push_back({name, why});
            continue;
        }
        if (queues.Count() >= MAX_QUEUES) continue;
        std::string text;
        bool read = ReadQueueStatus(text, spooldir, name);
        queues.Add(name.substr(0, 260), QueueStateFromStatus(read, text));
    }
}

QueueChanges RescanQueues(QueueTable& queues, const std::string& spooldir) {
    QueueChanges changes;
    std::vector<std::string> names;
    if (!ListDirectory(spooldir, names)) return changes;
    std::vector<std::string> queueDirs;
    std::string why;
    for (const std::string& name : names) {
        if (IsQueueFolder(spooldir, name, why))
            queueDirs.push_back(name.substr(0, 260));
        else if (!why.empty())
            changes.refused.push_back({name, why});
    }
    for (int q = 0; q < queues.Count();) {
        std::string name = queues.At(q).name;
        if (std::find(queueDirs.begin(), queueDirs.end(), name) != queueDirs.end()) {
            ++q;
            continue;
        }
        queues.Remove(name);
        changes.removed.push_back(name);
    }
    for (const std::string& name : queueDirs) {
        if (queues.Count() >= MAX_QUEUES) break;
        if (queues.FindExact(name) >= 0) continue;
        std::string text;
        bool read = ReadQueueStatus(text, spooldir, name);
        queues.Add(name, QueueStateFromStatus(read, text));
        changes.added.push_back(name);
    }
    return changes;
}

void EnsureQueueExists(QueueTable& queues, MessageSink& messages,
                       const std::function<void()>& defineQueue) {
    while (queues.Count() == 0) {
        if (defineQueue) defineQueue();
        if (queues.Count() > 0) return;
        if (messages.Show(IDS_NO_QUEUES, StringText(IDS_NO_QUEUES), MessageButtons::OkCancel) ==
            MessageAnswer::Cancel)
            return;
    }
}

std::vector<std::string> CleanUpQueueDirectory(const std::string& dir, EventLog events) {
    std::vector<std::string> names, removed;
    // First the copies a crash caught while their documents took their names: a copy
    // found printed is marked done, so it neither prints again nor keeps its job.
    RecoverCopyRecords(dir);
    if (!ListDirectory(dir, names)) return removed;
    for (const StaleFile& file : SortQueueDirectory(dir, names).stale)
        if (RemoveSpoolFile(dir + "/" + file.name)) {
            removed.push_back(file.name);
            events.SpoolFileRemoved(BaseName(dir), file.name, file.why);
        }
    return removed;
}

namespace {

// One job of a queue directory into a slot of its own, as the start-up reload puts it
// there. False when the control file does not parse or no slot is free.
bool LoadJob(JobTable& jobs, const std::string& queue, const std::string& dir,
             const std::string& name, EventLog& events) {
    std::string path = dir + "/" + name;
    ControlFileInfo info;
    if (!ParseControlFile(path, info)) return false;
    int slot = jobs.AllocateJobSlot(queue, nullptr);
    if (slot < 0) return false;
    JobRecord& rec = jobs.Slot(slot);
    rec.controlPath = path;
    rec.jobKey = name.size() > 6 ? name.substr(3) : std::string();
    rec.controlReceived = rec.dataReceived = 1;
    if (JobRow* row = rec.row) {
        row->document = info.sourceName;
        row->owner = info.userName;
        row->startTime = info.controlTime;
        row->copiesLeft = row->copiesTotal = info.copies;
        row->size = 0;
        struct stat st {};
        if (name.size() > 6 && ::stat((dir + "/d" + name.substr(1)).c_str(), &st) == 0)
            row->size = int64_t(st.st_size);
    }
    jobs.Rows().RefreshAll();
    LogSkippedPrintLines(events, jobs, slot, info);
    return true;
}

} // namespace

int ReloadUnclaimedJobs(JobTable& jobs, const std::vector<std::string>& queues, EventLog events) {
    const std::string& spooldir = jobs.GetSettings().spooldir;
    int loaded = 0;
    for (const std::string& queue : queues) {
        std::string dir = QueueDir(spooldir, queue);
        std::vector<std::string> names;
        if (!ListDirectory(dir, names)) continue;
        for (const std::string& name : SortQueueDirectory(dir, names).printable) {
            const std::string path = dir + "/" + name;
            bool claimed = false;
            for (int s = 0; s < JOB_SLOTS && !claimed; ++s)
                claimed = jobs.Slot(s).inUse && jobs.Slot(s).controlPath == path;
            if (!claimed && LoadJob(jobs, queue, dir, name, events)) ++loaded;
        }
    }
    return loaded;
}

void ReloadJobs(JobTable& jobs, const QueueTable& queues, EventLog events) {
    const std::string& spooldir = jobs.GetSettings().spooldir;
    for (int q = 0; q < queues.Count(); ++q) {
        const std::string& queue = queues.At(q).name;
        std::string dir = QueueDir(spooldir, queue);
        CleanUpQueueDirectory(dir, events);
        // Sorted again after the clean-up: a file it could not remove still never prints.
        std::vector<std::string> names;
        if (!ListDirectory(dir, names)) continue;
        for (const std::string& name : SortQueueDirectory(dir, names).printable)
            LoadJob(jobs, queue, dir, name, events);
    }
}

} // namespace lpd
