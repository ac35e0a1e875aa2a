// The receive-job subcommands: abort, receive control file, receive data file, and the
// file bodies that follow them. Files are stored byte for byte under the names the
// client sent, in the directory of the job's queue.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "net/brsocket.h"
#include "spool/SpoolPaths.h"

namespace lpd {

// "%d %s": white space, a decimal count with an optional sign, white space, then a name
// up to the next white space. A count that is negative or does not fit is malformed.
bool brsocket::ReadCountAndName(const char* p, int64_t& count, std::string& name) {
    while (*p && IsWhite(*p)) ++p;
    const char* digits = p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits, &end, 10);
    if (errno == ERANGE || v < 0) return false;
    p = end;
    while (*p && IsWhite(*p)) ++p;
    const char* n = p;
    while (*p && !IsWhite(*p)) ++p;
    if (p == n) return false;
    count = int64_t(v);
    name.assign(n, std::size_t(p - n));
    return true;
}

void brsocket::HandleSubcommand(char* line, int length) {
    JobTable& jobs = ctx_.jobs;
    if (length - 1 > SUBCOMMAND_LINE_MAX) {
        SendAck(1);
        return;
    }
    const unsigned char code = static_cast<unsigned char>(line[0]);
    if (code == 1) {
        state = ConnectionState::AwaitCommand;
        if (!fileName.empty()) {
            if (AddMarkerRow(JobState::Aborted)) DeleteSpoolFile(queueName, fileName);
            fileName.clear();
        }
        SendAck(0);
        return;
    }
    if (code != 2 && code != 3) {
        ctx_.log.LogMessage("Illegal service request (subcommand)");
        fileName.clear();
        AddMarkerRow(JobState::Error);
        state = ConnectionState::AwaitCommand;
        SendAck(1);
        return;
    }
    const bool data = code == 3;
    int64_t count = 0;
    std::string name;
    if (!ReadCountAndName(line + 1, count, name)) {
        fileName.clear();
        state = ConnectionState::AwaitCommand;
        AddMarkerRow(JobState::Error);
        SendAck(1);
        return;
    }
    fileName = name;
    if (data && count == 0) count = LENGTH_UNTIL_CLOSE;
    bytesRemaining = count;
    if (data) bytesAnnounced = count;
    untilCloseReceived_ = 0;
    untilCloseHeld_ = false;
    state = data ? ConnectionState::ReceiveDataFile : ConnectionState::ReceiveControlFile;
    int s = jobs.AllocateJobSlot(queueName, fileName.c_str(), slot);
    if (s < 0) {
        // No slot: refused, and nothing of the job is kept.
        state = ConnectionState::AwaitCommand;
        fileName.clear();
        SendAck(1);
        return;
    }
    slot = s;
    if (data)
        jobs.SetJobProgress(slot, JobState::ReceivingPrint, count, count);
    else
        jobs.SetJobProgress(slot, JobState::ReceivingInfo, -1, -1);
    if (OpenSpoolFile(slot, fileName, data)) {
        SendAck(0);
        return;
    }
    fileName.clear();
    state = ConnectionState::AwaitCommand;
    jobs.SetJobProgress(slot, JobState::Error, -1, -1);
    SendAck(1);
}

long brsocket::ReceiveFileBytes(const char* bytes, long count) {
    JobTable& jobs = ctx_.jobs;
    const bool data = state == ConnectionState::ReceiveDataFile;
    long n = long(std::min<int64_t>(count, bytesRemaining + 1));
    if (n <= 0) return 0;
    bool untilClose = data && bytesAnnounced == LENGTH_UNTIL_CLOSE;
    bytesRemaining -= n;
    const bool complete = bytesRemaining == -1;
    if (untilClose && !complete) {
        if (untilCloseReceived_ == 0 && n == 1 && bytes[0] == 0) {
            // Possibly an empty file announced as 0: hold the byte and wait a moment.
            untilCloseReceived_ = 1;
            untilCloseHeld_ = true;
            emptyFileTimer_.start();
            return n;
        }
        emptyFileTimer_.stop();
        if (untilCloseHeld_) {
            untilCloseHeld_ = false;
            if (!WriteSpoolData(slot, "", 1, false)) {
                FailTransfer();
                return n;
            }
        }
        untilCloseReceived_ += n;
    }
    if (data) jobs.SetJobProgress(slot, JobState::ReceivingPrint, bytesRemaining, bytesAnnounced);
    if (!WriteSpoolData(slot, bytes, n, complete)) {
        FailTransfer();
        return n;
    }
    if (complete) {
        if (data) {
            state = ConnectionState::AwaitSubcommand;
            jobs.MarkDataReceived(slot);
            jobs.SetJobProgress(slot, JobState::Idle, -1, -1);
        } else {
            jobs.MarkControlReceived(slot);
            jobs.SetJobProgress(slot, JobState::Idle, -1, -1);
            jobs.ApplyControlFile(slot);
            state = ConnectionState::AwaitSubcommand;
        }
        SendAck(0);
    }
    return n;
}

bool brsocket::AddMarkerRow(JobState rowState) {
    int s = ctx_.jobs.AllocateJobSlot(queueName, nullptr);
    if (s < 0) return false;
    ctx_.jobs.SetJobProgress(s, rowState, -1, -1);
    return true;
}

void brsocket::FailTransfer() {
    ReleaseSpoolFile();
    fileName.clear();
    state = ConnectionState::AwaitCommand;
    ctx_.jobs.SetJobProgress(slot, JobState::Error, -1, -1);
    SendAck(1);
}

void brsocket::CompleteEmptyDataFile() {
    if (closed_ || state != ConnectionState::ReceiveDataFile || !untilCloseHeld_ ||
        untilCloseReceived_ != 1)
        return;
    untilCloseHeld_ = false;
    WriteSpoolData(slot, nullptr, 1, true);
    state = ConnectionState::AwaitSubcommand;
    ctx_.jobs.MarkDataReceived(slot);
    ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, 0);
    SendAck(0);
}

void brsocket::FinishOpenDataFile() {
    if (untilCloseHeld_) {
        untilCloseHeld_ = false;
        WriteSpoolData(slot, "", 1, false);
    }
    WriteSpoolData(slot, nullptr, 1, true);
    ctx_.jobs.MarkDataReceived(slot);
    // The size is known now: it is what arrived.
    ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, untilCloseReceived_);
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
    if (IsPlainName(rec.queueName) && IsPlainName(name)) {
        path = SpoolPath(ctx_.settings.spooldir, rec.queueName, name);
        file = std::make_unique<SpoolFile>(path);
    }
    if (!file || !file->IsOpen()) {
        ctx_.log.LogMessage("Cannot create a file for input");
        return false;
    }
    rec.spoolFile = std::move(file);
    if (!dataFile && path.size() < MAX_SPOOL_PATH + 1) rec.controlPath = path;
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
        rec.spoolFile.reset();
        return committed;
    }
    return true;
}

void brsocket::DeleteSpoolFile(const std::string& queue, const std::string& name) {
    if (!IsPlainName(queue) || !IsPlainName(name)) return;
    std::remove(SpoolPath(ctx_.settings.spooldir, queue, name).c_str());
}

} // namespace lpd
