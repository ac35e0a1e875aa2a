// Spool directory scan and start-up recovery.
#include "spool/QueueScan.h"

#include <sys/stat.h>

#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"
#include "spool/Strings.h"

namespace lpd {

namespace {
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

void ScanQueues(QueueTable& queues, const std::string& spooldir) {
    queues.Clear();
    std::vector<std::string> names;
    if (!ListDirectory(spooldir, names)) return;
    for (const std::string& name : names) {
        if (queues.Count() >= MAX_QUEUES) break;
        if (name.empty() || name[0] == '.') continue;
        if (!IsDirectory(spooldir + "/" + name)) continue;
        std::string text;
        bool read = ReadQueueStatus(text, spooldir, name);
        queues.Add(name.substr(0, 260), QueueStateFromStatus(read, text));
    }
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

void ReloadJobs(JobTable& jobs, const QueueTable& queues) {
    const std::string& spooldir = jobs.GetSettings().spooldir;
    for (int q = 0; q < queues.Count(); ++q) {
        const std::string& queue = queues.At(q).name;
        std::string dir = QueueDir(spooldir, queue);
        std::vector<std::string> names;
        if (!ListDirectory(dir, names)) continue;
        ControlFileInfo info;
        for (const std::string& name : names) {
            if (!IsControlFileName(name.c_str())) continue;
            std::string path = dir + "/" + name;
            if (IsDirectory(path)) continue;
            if (!ParseControlFile(path, info)) continue;
            int slot = jobs.AllocateJobSlot(queue, nullptr);
            if (slot < 0) continue;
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
        }
    }
}

} // namespace lpd
