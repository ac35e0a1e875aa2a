// The job table and its row operations.
#include "spool/JobTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "spool/SpoolPaths.h"

namespace lpd {

JobTable::JobTable(JobRowModel& rows, const Settings& settings, Clock& clock)
    : rows_(rows), settings_(settings), clock_(clock) {}

void JobTable::ClearSlot(int slot) {
    slots_[std::size_t(slot)] = JobRecord{};
}

namespace {
std::string BaseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ControlFileNames(const std::string& controlPath, const std::string& dataFile) {
    ControlFileInfo info;
    if (!ParseControlFile(controlPath, info)) return false;
    for (const auto& f : info.printFiles)
        if (f == dataFile) return true;
    for (const auto& f : info.unlinkFiles)
        if (f == dataFile) return true;
    return false;
}
} // namespace

int JobTable::AllocateJobSlot(const std::string& queueName, const char* fileName,
                              int connectionSlot, bool mayTakeNew) {
    std::string name = fileName ? fileName : "";
    bool keyed = name.size() > 6;
    bool searchKey = keyed;
    if (keyed) {
        std::string key = name.substr(3);
        bool control = name.compare(0, 2, "cf") == 0;
        if (!control && ValidSlot(connectionSlot)) {
            const JobRecord& rec = slots_[std::size_t(connectionSlot)];
            if (rec.inUse && rec.jobKey == key && rec.queueName == queueName) {
                bool complete = rec.controlReceived && rec.dataReceived;
                if (!complete || ControlFileNames(rec.controlPath, name)) return connectionSlot;
                searchKey = false; // a data file of the next job with the same number
            }
        }
        // Jobs of the same number and host in another queue are other jobs.
        for (int i = 0; searchKey && i < JOB_SLOTS; ++i) {
            const JobRecord& rec = slots_[std::size_t(i)];
            if (rec.jobKey != key || rec.queueName != queueName) continue;
            if (control && !rec.controlPath.empty() && BaseName(rec.controlPath) != name) continue;
            return i;
        }
    }
    if (!mayTakeNew) return -1;
    auto freeSlot = [this] {
        for (int i = 0; i < JOB_SLOTS; ++i)
            if (slots_[std::size_t(i)].inUse == 0) return i;
        return -1;
    };
    int slot = freeSlot();
    // A finished job keeps its row until the clean-up, unless its slot is wanted now.
    while ((slot < 0 || rows_.rowCount() >= JobRowModel::MAX_ROWS) && DiscardOldestFinished())
        slot = freeSlot();
    if (slot < 0) return -1;
    if (rows_.rowCount() >= JobRowModel::MAX_ROWS) return -1;
    ClearSlot(slot);
    JobRecord& rec = slots_[std::size_t(slot)];
    rec.inUse = 1;
    rec.generation = ++lastGeneration_;
    rec.queueName = queueName.substr(0, MAX_QUEUE_NAME);
    rec.spoolDir = settings_.spooldir;
    if (keyed) rec.jobKey = name.substr(3);
    AddJobRow(slot);
    return slot;
}

bool JobTable::IsFinished(int slot) const {
    if (!ValidSlot(slot)) return false;
    const JobRecord& rec = slots_[std::size_t(slot)];
    return rec.inUse == 1 && rec.row && rec.row->state == JobState::Completed &&
           rec.row->copiesLeft <= 1;
}

bool JobTable::DiscardOldestFinished() {
    // Candidates in the order they finished; one whose files cannot be deleted stays,
    // and the next one goes in its place.
    std::vector<int> finished;
    for (int i = 0; i < JOB_SLOTS; ++i)
        if (IsFinished(i)) finished.push_back(i);
    std::sort(finished.begin(), finished.end(), [this](int a, int b) {
        const JobRecord& x = slots_[std::size_t(a)];
        const JobRecord& y = slots_[std::size_t(b)];
        // A job seen finished only now (never through its row's update) is the newest.
        uint64_t fx = x.finishedOrder ? x.finishedOrder : UINT64_MAX;
        uint64_t fy = y.finishedOrder ? y.finishedOrder : UINT64_MAX;
        return fx != fy ? fx < fy : x.generation < y.generation;
    });
    for (int slot : finished) {
        JobRecord& rec = slots_[std::size_t(slot)];
        // DiscardJob keeps the job when its control file stays: then it is not gone.
        DiscardJob(slot);
        if (rec.inUse == 0) return true;
    }
    return false;
}

void JobTable::MarkControlReceived(int slot) {
    if (ValidSlot(slot)) slots_[std::size_t(slot)].controlReceived = 1;
}

void JobTable::MarkDataReceived(int slot) {
    if (ValidSlot(slot)) slots_[std::size_t(slot)].dataReceived = 1;
}

int JobTable::FindSlotByRow(const JobRow* row) const {
    for (int i = 0; i < JOB_SLOTS; ++i)
        if (slots_[std::size_t(i)].row == row && row != nullptr) return i;
    return JOB_SLOTS;
}

int JobTable::CountJobs() const {
    int n = 0;
    for (const auto& s : slots_)
        n += s.inUse != 0;
    return n;
}

namespace {
// A file that is already gone counts as deleted. A queue folder that became a link
// is not followed.
bool DeleteFile(const std::string& path) {
    return RemoveSpoolFile(path) || errno == ENOENT;
}
} // namespace

std::shared_ptr<const HeldFolder> JobTable::QueueFolder(int slot) {
    const JobRecord& rec = slots_[std::size_t(slot)];
    return folders_.Open(
        QueueDir(rec.spoolDir.empty() ? settings_.spooldir : rec.spoolDir, rec.queueName));
}

std::string JobTable::JobFilePath(int slot, std::string_view name) const {
    const JobRecord& rec = slots_[std::size_t(slot)];
    return SpoolPath(rec.spoolDir.empty() ? settings_.spooldir : rec.spoolDir, rec.queueName, name);
}

bool JobTable::DiscardJob(int slot) {
    if (!ValidSlot(slot)) return false;
    JobRecord& rec = slots_[std::size_t(slot)];
    bool all = true;
    if (!rec.controlPath.empty()) {
        ControlFileInfo info;
        ParseControlFile(rec.controlPath, info);
        // The control file first: while it stands the job is whole and stays as it is.
        if (!DeleteFile(rec.controlPath)) return false;
        for (const auto& name : info.unlinkFiles) {
            if (name.empty()) continue;
            all = DeleteFile(JobFilePath(slot, name)) && all;
        }
    }
    RemoveJobRow(slot);
    ClearSlot(slot);
    return all;
}

void JobTable::AbandonJob(int slot) {
    if (!ValidSlot(slot) || slots_[std::size_t(slot)].inUse == 0) return;
    JobRecord& rec = slots_[std::size_t(slot)];
    rec.spoolFile.reset(); // a file still arriving goes with its hidden name
    if (rec.controlReceived && !rec.controlPath.empty()) DeleteFile(rec.controlPath);
    for (const auto& name : rec.dataFiles)
        if (IsPlainName(rec.queueName) && IsPlainName(name)) DeleteFile(JobFilePath(slot, name));
    RemoveJobRow(slot);
    ClearSlot(slot);
}

bool JobTable::AddJobRow(int slot) {
    if (!ValidSlot(slot)) return false;
    JobRecord& rec = slots_[std::size_t(slot)];
    auto row = std::make_unique<JobRow>();
    row->queue = rec.queueName;
    row->startTime = clock_.Now();
    rec.row = rows_.AddRow(slot, std::move(row));
    return rec.row != nullptr;
}

void JobTable::UpdateJobRow(int slot) {
    if (!ValidSlot(slot) || !slots_[std::size_t(slot)].row) return;
    JobRecord& rec = slots_[std::size_t(slot)];
    // The print paths set Completed on the row and then have it redrawn: that is when a
    // copy has finished. The same Completed shown again is not a new finish; one with
    // fewer copies left is (the copy repetition set the row back to Idle in between).
    if (rec.row->state == JobState::Completed) {
        if (rec.finishedOrder == 0 || rec.finishedCopiesLeft != rec.row->copiesLeft) {
            rec.finishedOrder = ++lastFinished_;
            rec.finishedCopiesLeft = rec.row->copiesLeft;
        }
    } else {
        rec.finishedOrder = 0;
    }
    rows_.UpdateRow(rec.row);
}

void JobTable::SetJobProgress(int slot, JobState state, int64_t bytesLeft, int64_t size) {
    if (!ValidSlot(slot)) return;
    JobRow* row = slots_[std::size_t(slot)].row;
    if (!row) return;
    row->state = state;
    if (bytesLeft != -1) row->bytesLeft = bytesLeft;
    if (size != -1) row->size = size;
    UpdateJobRow(slot);
}

void JobTable::RemoveJobRow(int slot) {
    if (!ValidSlot(slot)) return;
    JobRecord& rec = slots_[std::size_t(slot)];
    if (rec.row) rows_.RemoveRow(rec.row);
    rec.row = nullptr;
}

void JobTable::ApplyControlFile(int slot) {
    if (!ValidSlot(slot)) return;
    JobRecord& rec = slots_[std::size_t(slot)];
    auto info = std::make_shared<ControlFileInfo>();
    rec.control.reset();
    bool parsed = false;
    if (rec.storedControlKept) {
        // The bytes just stored are the file's: parsed as ReadControlFile parses it.
        Parsed<ControlFileInfo> text =
            ParseControlText(rec.storedControlText, BaseName(rec.controlPath));
        if (text) text.value.controlTime = rec.storedControlTime;
        parsed = bool(text);
        *info = std::move(text.value);
        std::string().swap(rec.storedControlText);
        rec.storedControlKept = false;
    } else {
        parsed = ParseControlFile(rec.controlPath, *info);
    }
    if (!parsed || !rec.row) return;
    rec.control = info;
    ApplyControlFileInfo(*rec.row, *info);
    rows_.RefreshAll();
}

void ApplyControlFileInfo(JobRow& row, const ControlFileInfo& info) {
    row.document = info.sourceName;
    row.startTime = info.controlTime;
    row.owner = info.userName;
    row.copiesLeft = row.copiesTotal = info.copies;
}

bool JobTable::IsReady(int slot) const {
    if (!ValidSlot(slot)) return false;
    const JobRecord& rec = slots_[std::size_t(slot)];
    return rec.inUse == 1 && rec.controlReceived == 1 && rec.dataReceived == 1 && rec.row &&
           rec.row->state == JobState::Idle;
}

} // namespace lpd
