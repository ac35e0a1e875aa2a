// Event-log words of jobs.
#include "spool/JobEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "spool/ControlFile.h"

namespace lpd {

JobEventInfo JobEventInfoOf(const JobTable& jobs, int slot) {
    if (!JobTable::ValidSlot(slot)) return JobEventInfo{};
    const JobRecord& rec = jobs.Slot(slot);
    ControlFileInfo parsed;
    const bool read = !rec.controlPath.empty() && ParseControlFile(rec.controlPath, parsed);
    return JobEventInfoOf(rec, read ? &parsed : nullptr);
}

JobEventInfo JobEventInfoOf(const JobRecord& rec, const ControlFileInfo* parsed) {
    JobEventInfo info;
    info.queue = rec.queueName;
    if (parsed) {
        info.number = parsed->jobNumber;
        info.host = parsed->hostName;
        info.user = parsed->userName;
    } else {
        // The control file is gone (its directory removed): the file name's key still
        // gives the number and the host ("001host").
        const std::string& key = rec.jobKey;
        if (key.size() > 3 && std::isdigit((unsigned char)key[0]) &&
            std::isdigit((unsigned char)key[1]) && std::isdigit((unsigned char)key[2])) {
            info.number = std::stoi(key.substr(0, 3));
            info.host = key.substr(3);
        }
        if (rec.row) info.user = rec.row->owner;
    }
    return info;
}

int64_t JobDataBytes(const JobTable& jobs, int slot) {
    if (!JobTable::ValidSlot(slot)) return 0;
    const JobRecord& rec = jobs.Slot(slot);
    if (!rec.dataFiles.empty()) return JobDataBytes(jobs, slot, nullptr);
    ControlFileInfo parsed;
    const bool read = !rec.controlPath.empty() && ParseControlFile(rec.controlPath, parsed);
    return JobDataBytes(jobs, slot, read ? &parsed : nullptr);
}

int64_t JobDataBytes(const JobTable& jobs, int slot, const ControlFileInfo* parsed) {
    if (!JobTable::ValidSlot(slot)) return 0;
    const JobRecord& rec = jobs.Slot(slot);
    int64_t total = 0;
    for (const std::string& name : rec.dataFiles) {
        struct stat st {};
        if (::stat(jobs.JobFilePath(slot, name).c_str(), &st) == 0) total += int64_t(st.st_size);
    }
    if (!rec.dataFiles.empty()) return total;
    if (parsed) {
        std::vector<std::string> seen;
        for (const std::string& name : parsed->printFiles) {
            if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            struct stat st {};
            if (::stat(jobs.JobFilePath(slot, name).c_str(), &st) == 0)
                total += int64_t(st.st_size);
        }
        if (!seen.empty()) return total;
    }
    return rec.row ? rec.row->size : 0;
}

void LogJobReceived(EventLog& events, const JobTable& jobs, int slot) {
    if (!events.Sink()) return;
    events.JobReceived(JobEventInfoOf(jobs, slot), JobDataBytes(jobs, slot));
    const JobRecord& rec = jobs.Slot(slot);
    ControlFileInfo parsed;
    if (!rec.controlPath.empty()) ParseControlFile(rec.controlPath, parsed);
    LogSkippedPrintLines(events, jobs, slot, parsed);
}

void LogSkippedPrintLines(EventLog& events, const JobTable& jobs, int slot,
                          const ControlFileInfo& info) {
    if (!events.Sink() || info.skippedPrintLines == 0) return;
    events.PrintLinesSkipped(JobEventInfoOf(jobs, slot), info.skippedPrintLines,
                             info.skippedPrintFiles);
}

} // namespace lpd
