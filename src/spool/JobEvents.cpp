// Event-log words of jobs.
#include "spool/JobEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "spool/ControlFile.h"

namespace lpd {

namespace {
// The job's control file as parsed when it was stored, or else read now into `scratch`;
// null when it cannot be read.
const ControlFileInfo* ControlOf(const JobRecord& rec, ControlFileInfo& scratch) {
    // A parse kept with the record wins, so the file is read only when there is none.
    if (rec.control) return rec.control.get();
    if (rec.controlPath.empty() || !ParseControlFile(rec.controlPath, scratch)) return nullptr;
    return &scratch;
}
} // namespace

// An invalid slot gives an empty description instead of reading outside the table.
JobEventInfo JobEventInfoOf(const JobTable& jobs, int slot) {
    if (!JobTable::ValidSlot(slot)) return JobEventInfo{};
    const JobRecord& rec = jobs.Slot(slot);
    // ControlOf may return a pointer to this object, so it has to live until the call below has
    // used it.
    ControlFileInfo scratch;
    return JobEventInfoOf(rec, ControlOf(rec, scratch));
}

// Fills the description from the parse, or from the job key and the row when `parsed` is null. The
// queue comes from the record in both cases.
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
        // For "001host" this gives number 1 and host "host". A key of three digits alone is passed
        // over, as no host would be left. The digit checks also keep std::stoi from throwing, and
        // the casts are there because isdigit is undefined for negative char values.
        if (key.size() > 3 && std::isdigit((unsigned char)key[0]) &&
            std::isdigit((unsigned char)key[1]) && std::isdigit((unsigned char)key[2])) {
            info.number = std::stoi(key.substr(0, 3));
            info.host = key.substr(3);
        }
        // The key holds no user, so the owner shown in the job list stands in.
        if (rec.row) info.user = rec.row->owner;
    }
    return info;
}

int64_t JobDataBytes(const JobTable& jobs, int slot) {
    if (!JobTable::ValidSlot(slot)) return 0;
    const JobRecord& rec = jobs.Slot(slot);
    // Stored data files decide the sum by themselves, so the control file is not read for them.
    if (!rec.dataFiles.empty()) return JobDataBytes(jobs, slot, nullptr);
    ControlFileInfo scratch;
    return JobDataBytes(jobs, slot, ControlOf(rec, scratch));
}

// Takes the first source that names a file: the record's data files, then the print lines. Only
// when neither does is the row's size used.
int64_t JobDataBytes(const JobTable& jobs, int slot, const ControlFileInfo* parsed) {
    if (!JobTable::ValidSlot(slot)) return 0;
    const JobRecord& rec = jobs.Slot(slot);
    int64_t total = 0;
    for (const std::string& name : rec.dataFiles) {
        struct stat st {};
        // A file that cannot be examined adds nothing, and the others still count.
        if (::stat(jobs.JobFilePath(slot, name).c_str(), &st) == 0) total += int64_t(st.st_size);
    }
    // The list of names decides here, not the sum: stored files that add up to 0 bytes return 0
    // and do not fall through to the print lines.
    if (!rec.dataFiles.empty()) return total;
    if (parsed) {
        std::vector<std::string> seen;
        for (const std::string& name : parsed->printFiles) {
            // Several print lines may name one file, for example to print it twice. Two lines for
            // the same 500-byte file add 500, not 1000.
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
    // Without a sink nothing would be written, so the control file is not parsed either.
    if (!events.Sink() || !JobTable::ValidSlot(slot)) return;
    const JobRecord& rec = jobs.Slot(slot);
    // One parse for all three (the one made when the control file was stored, if any).
    ControlFileInfo scratch;
    const ControlFileInfo* parsed = ControlOf(rec, scratch);
    events.JobReceived(JobEventInfoOf(rec, parsed), rec.dataFiles.empty()
                                                        ? JobDataBytes(jobs, slot, parsed)
                                                        : JobDataBytes(jobs, slot, nullptr));
    // Comes after the received event, and needs a parse because the skipped lines are counted
    // there.
    if (parsed) LogSkippedPrintLines(events, jobs, slot, *parsed);
}

void LogSkippedPrintLines(EventLog& events, const JobTable& jobs, int slot,
                          const ControlFileInfo& info) {
    if (!events.Sink() || info.skippedPrintLines == 0) return;
    events.PrintLinesSkipped(JobEventInfoOf(jobs, slot), info.skippedPrintLines,
                             info.skippedPrintFiles);
}

} // namespace lpd
