// The receive-job subcommands: abort, receive control file, receive data file, and the
// file bodies that follow them. Files are stored byte for byte under the names the
// client sent, in the directory of the job's queue.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "net/brsocket.h"
#include "spool/ControlFile.h"
#include "spool/JobEvents.h"
#include "spool/QueueAdmin.h"
#include "spool/SpoolPaths.h"

namespace lpd {

// "%d %s": white space, a decimal count with an optional sign, white space, then a name
// up to the next white space. A count that is negative or larger than MAX_FILE_COUNT is
// malformed: no arithmetic on a count can then overflow.
bool brsocket::ReadCountAndName(const char* p, int64_t& count, std::string& name) {
    while (*p && IsWhite(*p))
        ++p;
    const char* digits = p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits, &end, 10);
    if (errno == ERANGE || v < 0 || v > MAX_FILE_COUNT) return false;
    p = end;
    while (*p && IsWhite(*p))
        ++p;
    const char* n = p;
    while (*p && !IsWhite(*p))
        ++p;
    if (p == n) return false;
    count = int64_t(v);
    name.assign(n, std::size_t(p - n));
    return true;
}

namespace {
// The states a receive sets while files arrive or fail.
bool IsTransferState(JobState state) {
    return state == JobState::ReceivingInfo || state == JobState::ReceivingPrint ||
           state == JobState::Error;
}
} // namespace

bool brsocket::SlotStillOurs() const {
    if (!JobTable::ValidSlot(slot) || slotGeneration_ == 0) return false;
    const JobRecord& rec = ctx_.jobs.Slot(slot);
    return rec.inUse != 0 && rec.generation == slotGeneration_;
}

void brsocket::RefuseSubcommand(const char* logText) {
    if (logText) ctx_.log.LogMessage(logText);
    if (logText) ctx_.events.RequestRefused(queueName, logText);
    fileName.clear();
    state = ConnectionState::AwaitCommand;
    SendAck(1);
}

void brsocket::HandleSubcommand(char* line, int length) {
    JobTable& jobs = ctx_.jobs;
    if (!storedControl_.empty()) ApplyStoredControl();
    if (length - 1 > SUBCOMMAND_LINE_MAX) {
        ctx_.events.RequestRefused(queueName, "receive command line too long");
        SendAck(1);
        return;
    }
    const unsigned char code = static_cast<unsigned char>(line[0]);
    if (code == 1) {
        AbortJob();
        state = ConnectionState::AwaitCommand;
        fileName.clear();
        SendAck(0);
        return;
    }
    if (code != 2 && code != 3) {
        RefuseSubcommand("Illegal service request (subcommand)");
        return;
    }
    discarding_ = false;
    const bool data = code == 3;
    int64_t count = 0;
    std::string name;
    if (!ReadCountAndName(line + 1, count, name)) {
        RefuseSubcommand("Malformed count or name in a receive command");
        return;
    }
    // Only job file names: a client can never write the queue's config or status file,
    // nor a control file announced as data.
    if (!IsJobFileName(name, data ? 'd' : 'c')) {
        RefuseSubcommand("Not a job file name in a receive command");
        return;
    }
    // A control file is a few hundred bytes: one announced far larger is refused before
    // any of it is stored, so no parse of it can hold the server.
    if (!data && count > CONTROL_FILE_MAX) {
        ctx_.log.LogMessage("Control file too large");
        ctx_.events.RequestRefused(
            queueName, "control file " + name + " of " + std::to_string(count) +
                           " bytes, larger than the limit of " + std::to_string(CONTROL_FILE_MAX));
        RefuseSubcommand(nullptr);
        return;
    }
    // A job removed while it was arriving takes no more files on this connection.
    if (abortable_ && !currentComplete_ && !SlotStillOurs()) {
        RefuseSubcommand("Job removed while it was arriving");
        return;
    }
    // An address with its share of jobs arriving already may add files to them, but
    // takes no further slot: the rest of the table stays for other clients.
    const int32_t hostCap = ctx_.settings.max_jobs_per_host;
    const bool hostFull = hostCap > 0 && !hostKey_.empty() && HostArrivingJobs() >= hostCap;
    const uint64_t before = jobs.LastGeneration();
    int s = jobs.AllocateJobSlot(queueName, name.c_str(), SlotStillOurs() ? slot : -1, !hostFull);
    if (s < 0) {
        // No slot: refused, and nothing of the job is kept.
        if (hostFull) {
            ctx_.log.LogMessage("Too many jobs arriving from one address");
            ctx_.events.RequestRefused(queueName, std::to_string(hostCap) +
                                                      " jobs are arriving from " + peerText_ +
                                                      " already (max_jobs_per_host)");
        } else {
            ctx_.events.RequestRefused(queueName, "the job table is full");
        }
        RefuseSubcommand(nullptr);
        return;
    }
    JobRecord& rec = jobs.Slot(s);
    const bool created = rec.generation > before;
    const bool wasComplete = rec.controlReceived && rec.dataReceived;
    const bool drop = DropsFileOf(s, created, data, name);
    slot = s;
    slotGeneration_ = rec.generation;
    currentComplete_ = wasComplete;
    abortable_ = true;
    bool known = false;
    for (const SessionJob& j : sessionJobs_)
        known = known || (j.slot == s && j.generation == rec.generation);
    if (!known)
        sessionJobs_.push_back(
            {s, rec.generation, created, rec.row ? rec.row->state : JobState::Idle, wasComplete});

    fileName = name;
    untilClose = data && count == 0;
    bytesRemaining = count;
    if (data) bytesAnnounced = count;
    untilCloseReceived_ = 0;
    untilCloseHeld_ = false;
    state = data ? ConnectionState::ReceiveDataFile : ConnectionState::ReceiveControlFile;
    if (drop) {
        // A retry of a job that is whole already (its client missed an acknowledgement,
        // or another client sends the same names): the job stays exactly as it is, and
        // the retry hears 0 at every step as if its files had been stored.
        discarding_ = true;
        if (std::find(droppedLogged_.begin(), droppedLogged_.end(), rec.generation) ==
            droppedLogged_.end()) {
            droppedLogged_.push_back(rec.generation);
            ctx_.log.LogMessage("Files of a complete job sent again: dropped");
            ctx_.events.JobSentAgain(JobEventInfoOf(jobs, s),
                                     peerText_.empty() ? std::string("a client") : peerText_);
        }
        SendAck(0);
        return;
    }
    if (data) {
        int64_t shown = untilClose ? LENGTH_UNTIL_CLOSE : count;
        jobs.SetJobProgress(slot, JobState::ReceivingPrint, shown, shown);
    } else {
        jobs.SetJobProgress(slot, JobState::ReceivingInfo, -1, -1);
    }
    if (OpenSpoolFile(slot, fileName, data)) {
        transferOpen_ = true;
        SendAck(0);
        return;
    }
    // The refusal ends the session: a job taken for this file goes again, a job joined
    // is left to its own state.
    ctx_.events.RequestRefused(queueName, ctx_.queues.FindExact(queueName) < 0
                                              ? "no such queue"
                                              : "cannot create a spool file");
    RefuseSubcommand(nullptr);
}

int brsocket::ArrivingJobs() const {
    int arriving = 0;
    for (const SessionJob& j : sessionJobs_) {
        if (!j.created || !JobTable::ValidSlot(j.slot)) continue;
        const JobRecord& rec = ctx_.jobs.Slot(j.slot);
        if (rec.inUse && rec.generation == j.generation &&
            !(rec.controlReceived && rec.dataReceived))
            ++arriving;
    }
    return arriving;
}

int brsocket::HostArrivingJobs() const {
    const HostShare* host = hostKey_.empty() ? nullptr : ctx_.hosts.Find(hostKey_);
    if (!host) return ArrivingJobs();
    int arriving = 0;
    for (const brsocket* c : host->connections)
        arriving += c->ArrivingJobs();
    return arriving;
}

bool brsocket::DropsFileOf(int s, bool created, bool dataFile, const std::string& name) {
    const JobRecord& rec = ctx_.jobs.Slot(s);
    if (created || !(rec.controlReceived && rec.dataReceived)) return false;
    // The connection that made the job whole may still send a further data file that
    // its control file names (cfA, dfA, dfB on one connection); nobody else may add to
    // a whole job, nor replace any of its files.
    for (const SessionJob& j : sessionJobs_) {
        if (j.slot != s || j.generation != rec.generation) continue;
        if (j.wasComplete || !dataFile) return true;
        if (std::find(rec.dataFiles.begin(), rec.dataFiles.end(), name) != rec.dataFiles.end())
            return true;
        ControlFileInfo info;
        if (!ParseControlFile(rec.controlPath, info)) return true;
        auto names = [&](const auto& files) {
            return std::find(files.begin(), files.end(), name) != files.end();
        };
        return !names(info.printFiles) && !names(info.unlinkFiles);
    }
    return true;
}

long brsocket::DropFileBytes(const char* bytes, long count) {
    if (untilClose) {
        // Read until the client closes; a lone zero byte may be an empty file that waits
        // for its acknowledgement, as a stored one does.
        if (untilCloseReceived_ == 0 && count == 1 && bytes[0] == 0) {
            untilCloseReceived_ = 1;
            untilCloseHeld_ = true;
            StartEmptyFileWait();
            return 1;
        }
        StopEmptyFileWait();
        untilCloseHeld_ = false;
        untilCloseReceived_ += count;
        return count;
    }
    long n = long(std::min<int64_t>(count, bytesRemaining + 1));
    bytesRemaining -= n;
    if (bytesRemaining == -1) {
        discarding_ = false;
        if (bytes[n - 1] != 0) {
            ctx_.log.LogMessage("File not ended by a zero byte");
            RefuseSubcommand(nullptr);
            return n;
        }
        state = ConnectionState::AwaitSubcommand;
        SendAck(0);
    }
    return n;
}

long brsocket::ReceiveFileBytes(const char* bytes, long count) {
    JobTable& jobs = ctx_.jobs;
    if (count <= 0) return 0;
    if (discarding_) return DropFileBytes(bytes, count);
    if (!transferOpen_ || !SlotStillOurs()) {
        // The job was removed meanwhile and its slot may hold another job now: not one
        // more byte goes anywhere.
        transferOpen_ = false;
        RefuseSubcommand("Job removed while it was arriving");
        return count;
    }
    const bool data = state == ConnectionState::ReceiveDataFile;
    if (data && untilClose) {
        if (untilCloseReceived_ == 0 && count == 1 && bytes[0] == 0) {
            // Possibly an empty file announced as 0: hold the byte and wait a moment.
            untilCloseReceived_ = 1;
            untilCloseHeld_ = true;
            StartEmptyFileWait();
            return 1;
        }
        StopEmptyFileWait();
        if (untilCloseHeld_) {
            untilCloseHeld_ = false;
            if (!WriteSpoolData(slot, "", 1, false)) {
                FailTransfer();
                return count;
            }
        }
        untilCloseReceived_ += count;
        if (!WriteSpoolData(slot, bytes, count, false)) FailTransfer();
        return count;
    }
    // bytesRemaining is at most MAX_FILE_COUNT, so the zero byte's + 1 cannot overflow.
    long n = long(std::min<int64_t>(count, bytesRemaining + 1));
    bytesRemaining -= n;
    const bool complete = bytesRemaining == -1;
    if (complete && bytes[n - 1] != 0) {
        // The byte after the file body must be the zero byte; the file is not kept.
        ctx_.log.LogMessage("File not ended by a zero byte");
        FailTransfer();
        return n;
    }
    if (data) jobs.SetJobProgress(slot, JobState::ReceivingPrint, bytesRemaining, bytesAnnounced);
    if (!WriteSpoolData(slot, bytes, n, complete)) {
        FailTransfer();
        return n;
    }
    if (complete) {
        transferOpen_ = false;
        if (data) {
            NoteDataFile();
            state = ConnectionState::AwaitSubcommand;
            jobs.MarkDataReceived(slot);
            jobs.SetJobProgress(slot, JobState::Idle, -1, -1);
        } else {
            jobs.MarkControlReceived(slot);
            state = ConnectionState::AwaitSubcommand;
            // The file is under its name, so the job survives from here on: the row
            // learns what the control file says once the acknowledgement is out.
            storedControl_.push_back({slot, slotGeneration_});
        }
        const JobRecord& rec = jobs.Slot(slot);
        currentComplete_ = rec.controlReceived && rec.dataReceived;
        SendAck(0);
        if (!inDispatch_) ApplyStoredControl(); // the acknowledgement has gone already
    }
    return n;
}

void brsocket::ApplyStoredControl() {
    // Taken out first: what runs from here may come back through this function.
    std::vector<StoredControl> stored;
    stored.swap(storedControl_);
    for (const StoredControl& c : stored) {
        if (!JobTable::ValidSlot(c.slot)) continue;
        const JobRecord& rec = ctx_.jobs.Slot(c.slot);
        if (rec.inUse == 0 || rec.generation != c.generation || !rec.row) continue;
        // Only a row still showing the control file's arrival: a failure or a removal
        // since has set its own state.
        if (rec.row->state == JobState::ReceivingInfo)
            ctx_.jobs.SetJobProgress(c.slot, JobState::Idle, -1, -1);
        ctx_.jobs.ApplyControlFile(c.slot);
    }
}

void brsocket::NoteDataFile() {
    JobRecord& rec = ctx_.jobs.Slot(slot);
    for (const std::string& f : rec.dataFiles)
        if (f == fileName) return;
    rec.dataFiles.push_back(fileName);
}

void brsocket::FailTransfer() {
    ctx_.events.RequestRefused(
        queueName, "file " + fileName + " not stored (a write failed or no zero byte ended it)");
    ReleaseSpoolFile();
    if (SlotStillOurs()) ctx_.jobs.SetJobProgress(slot, JobState::Error, -1, -1);
    RefuseSubcommand(nullptr);
}

void brsocket::AbortJob() {
    JobTable& jobs = ctx_.jobs;
    if (!abortable_ || !SlotStillOurs()) {
        abortable_ = false;
        return;
    }
    abortable_ = false;
    for (auto it = sessionJobs_.begin(); it != sessionJobs_.end(); ++it) {
        if (it->slot != slot || it->generation != slotGeneration_) continue;
        if (it->created) {
            jobs.AbandonJob(slot);
            sessionJobs_.erase(it);
        }
        // A job that was complete before this connection joined it stays; EndSession
        // gives it back the state it had.
        return;
    }
}

void brsocket::EndSession() {
    JobTable& jobs = ctx_.jobs;
    ApplyStoredControl();
    ReleaseSpoolFile();
    for (const SessionJob& j : sessionJobs_) {
        if (!JobTable::ValidSlot(j.slot)) continue;
        JobRecord& rec = jobs.Slot(j.slot);
        if (rec.inUse == 0 || rec.generation != j.generation) continue;
        if (!(rec.controlReceived && rec.dataReceived)) {
            if (j.created) jobs.AbandonJob(j.slot);
            continue;
        }
        if (j.created) LogJobReceived(ctx_.events, jobs, j.slot);
        // A complete job this connection sent files for again: what failed or was cut
        // off never reached its files, so the job is as it was before (a job already
        // printed is not printed once more for it).
        if (rec.row && IsTransferState(rec.row->state)) {
            JobState back = !j.created && !IsTransferState(j.before) ? j.before : JobState::Idle;
            jobs.SetJobProgress(j.slot, back, -1, -1);
        }
    }
    sessionJobs_.clear();
    abortable_ = false;
}

void brsocket::CompleteEmptyDataFile() {
    if (discarding_) {
        if (closed_ || failed_ || state != ConnectionState::ReceiveDataFile || !untilCloseHeld_ ||
            untilCloseReceived_ != 1)
            return;
        untilCloseHeld_ = false;
        discarding_ = false;
        state = ConnectionState::AwaitSubcommand;
        SendAck(0);
        return;
    }
    if (closed_ || failed_ || state != ConnectionState::ReceiveDataFile || !untilCloseHeld_ ||
        untilCloseReceived_ != 1 || !transferOpen_ || !SlotStillOurs())
        return;
    untilCloseHeld_ = false;
    transferOpen_ = false;
    if (!WriteSpoolData(slot, nullptr, 1, true)) {
        FailTransfer();
        return;
    }
    NoteDataFile();
    state = ConnectionState::AwaitSubcommand;
    ctx_.jobs.MarkDataReceived(slot);
    ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, 0);
    const JobRecord& rec = ctx_.jobs.Slot(slot);
    currentComplete_ = rec.controlReceived && rec.dataReceived;
    SendAck(0);
}

void brsocket::FinishOpenDataFile() {
    if (!transferOpen_ || !SlotStillOurs()) return;
    if (untilCloseHeld_) {
        untilCloseHeld_ = false;
        WriteSpoolData(slot, "", 1, false);
    }
    transferOpen_ = false;
    if (!WriteSpoolData(slot, nullptr, 1, true)) return;
    NoteDataFile();
    ctx_.jobs.MarkDataReceived(slot);
    // The size is known now: it is what arrived (for a count not taken at its word,
    // every byte after the subcommand line).
    const int64_t received = untilClose ? untilCloseReceived_ : bytesAnnounced - bytesRemaining;
    ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, received);
    state = ConnectionState::AwaitSubcommand;
}

bool brsocket::OpenSpoolFile(int slotIndex, const std::string& name, bool dataFile) {
    JobTable& jobs = ctx_.jobs;
    if (!JobTable::ValidSlot(slotIndex)) return false;
    JobRecord& rec = jobs.Slot(slotIndex);
    if (rec.queueName.empty()) {
        ctx_.log.LogMessage("Missing queue name in a receive command");
        return false;
    }
    if (rec.spoolFile) {
        ctx_.log.LogMessage("Already an open file for input");
        return false;
    }
    std::unique_ptr<SpoolFile> file;
    std::string path;
    // A folder the queue scan does not serve (a name against the rule) takes no job.
    if (IsUsableQueueName(rec.queueName) && IsPlainName(name)) {
        path = jobs.JobFilePath(slotIndex, name);
        // A control file's bytes are kept for its parse once stored: it is not read back.
        const bool control = !dataFile && path.size() < MAX_SPOOL_PATH + 1;
        if (auto folder = jobs.QueueFolder(slotIndex))
            file = std::make_unique<SpoolFile>(std::move(folder), path, control);
    }
    if (!file || !file->IsOpen()) {
        ctx_.log.LogMessage("Cannot create a file for input");
        return false;
    }
    rec.spoolFile = std::move(file);
    if (!dataFile && path.size() < MAX_SPOOL_PATH + 1) {
        rec.controlPath = path;
        rec.control.reset();
        std::string().swap(rec.storedControlText);
        rec.storedControlKept = false;
    }
    return true;
}

bool brsocket::WriteSpoolData(int slotIndex, const char* bytes, long count, bool last) {
    if (last) count -= 1;
    if (!JobTable::ValidSlot(slotIndex)) return false;
    JobRecord& rec = ctx_.jobs.Slot(slotIndex);
    if (!rec.spoolFile) return false;
    if (count > 0 && !rec.spoolFile->Write(bytes, std::size_t(count))) return false;
    if (last) {
        bool committed = rec.spoolFile->Commit();
        if (committed && rec.spoolFile->Path() == rec.controlPath && !rec.controlPath.empty()) {
            rec.storedControlText = std::move(rec.spoolFile->Text());
            rec.storedControlTime = rec.spoolFile->Modified();
            rec.storedControlKept = true;
        }
        rec.spoolFile.reset();
        return committed;
    }
    return true;
}

void brsocket::DeleteSpoolFile(const std::string& queue, const std::string& name) {
    if (!IsPlainName(queue) || !IsPlainName(name)) return;
    RemoveSpoolFile(SpoolPath(ctx_.settings.spooldir, queue, name));
}

} // namespace lpd
