// Queue directories, queue readiness and held jobs of the running server.
#include "print/QueueWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "print/QueueReadiness.h"
#include "spool/JobEvents.h"
#include "spool/QueueConfig.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"

namespace lpd {

QueueWatch::QueueWatch(QueueTable& queues, JobTable& jobs, const Settings& settings,
                       PrintSpooler& printers, QObject* parent)
    : QObject(parent), queues_(queues), jobs_(jobs), settings_(settings),
      printerList_(printers, PRINTER_LIST_MAX_AGE_MS, PRINTER_LIST_WAIT_MS) {
    timer_.setInterval(CHECK_PERIOD_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { Rescan(); });
    // A burst of changes (a queue made with its status and config files) is one rescan,
    // a moment after the first, so that the new queue is mostly seen whole.
    settle_.setSingleShot(true);
    settle_.setInterval(SETTLE_MS);
    connect(&settle_, &QTimer::timeout, this, [this] { Rescan(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!settle_.isActive()) settle_.start();
    });
}

void QueueWatch::Start() {
    WatchDirectory();
    timer_.start();
    // What the start-up scan passed by is said now, once.
    QueueTable scanned;
    std::vector<RefusedFolder> refused;
    ScanQueues(scanned, settings_.spooldir, &refused);
    LogRefusedFolders(refused);
}

void QueueWatch::LogRefusedFolders(const std::vector<RefusedFolder>& refused) {
    for (const RefusedFolder& f : refused) {
        auto same = [&](const RefusedFolder& l) { return l.name == f.name && l.why == f.why; };
        if (std::none_of(refusedLogged_.begin(), refusedLogged_.end(), same))
            events_.QueueFolderSkipped(f.name, f.why);
    }
    refusedLogged_ = refused;
}

void QueueWatch::WatchDirectory() {
    if (watchedDir_ == settings_.spooldir) return;
    if (!watchedDir_.empty()) watcher_.removePath(QString::fromStdString(watchedDir_));
    watchedDir_ = settings_.spooldir;
    // The periodic check covers a directory the watcher cannot watch (not there yet).
    if (!watchedDir_.empty()) watcher_.addPath(QString::fromStdString(watchedDir_));
}

QueueWatch::FileMark QueueWatch::MarkOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true,
            uint64_t(st.st_ino),
            uint64_t(st.st_nlink),
            int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

QueueWatch::QueueMarks QueueWatch::MarksOf(const std::string& queue) const {
    return {queue, MarkOf(QueueConfigPath(settings_, queue)),
            MarkOf(SpoolPath(settings_.spooldir, queue, "status"))};
}

bool QueueWatch::RescanHeldQueues() {
    // The queues of the ready jobs that wait, each looked at once.
    std::vector<std::string> looked;
    bool changed = false;
    for (int slot = 0; slot < JOB_SLOTS && !changed; ++slot) {
        if (!jobs_.IsReady(slot)) continue;
        const std::string& queue = jobs_.Slot(slot).queueName;
        if (std::find(looked.begin(), looked.end(), queue) != looked.end()) continue;
        looked.push_back(queue);
        const int q = queues_.FindExact(queue);
        if (q < 0) {
            // A queue directory made since the last rescan changed the spool directory.
            changed = MarkOf(settings_.spooldir) != spoolMark_;
            continue;
        }
        const QueueTable::Entry& entry = queues_.At(q);
        if (entry.problem.empty() && entry.state == QueueState::Online) continue;
        auto it = std::find_if(checkedMarks_.begin(), checkedMarks_.end(),
                               [&](const QueueMarks& m) { return m.name == queue; });
        const QueueMarks now = MarksOf(queue);
        changed = it == checkedMarks_.end() || it->config != now.config || it->status != now.status;
    }
    if (changed) Rescan();
    return changed;
}

bool QueueWatch::Rescan(bool everyQueue) {
    WatchDirectory();
    spoolMark_ = MarkOf(settings_.spooldir);
    if (watcher_.directories().isEmpty() && !watchedDir_.empty())
        watcher_.addPath(QString::fromStdString(watchedDir_));
    QueueChanges changes = RescanQueues(queues_, settings_.spooldir);
    LogRefusedFolders(changes.refused);
    for (const std::string& name : changes.removed) {
        events_.QueueRemoved(name);
        DropJobsOfRemovedQueue(name);
    }
    DropRemovedJobs();
    for (const std::string& name : changes.added)
        events_.QueueFound(name);
    std::vector<std::string> reload = changes.added;
    if (everyQueue) {
        reload.clear();
        for (int q = 0; q < queues_.Count(); ++q)
            reload.push_back(queues_.At(q).name);
    }
    const int loaded = ReloadUnclaimedJobs(jobs_, reload, events_);
    const bool changed = !changes.added.empty() || !changes.removed.empty() || loaded > 0;
    // A queue that can print now (configured, started) takes its jobs at once, not at
    // the scheduler's next tick.
    const bool canPrintNow = Check();
    if (changed) jobs_.Rows().RefreshAll();
    if ((changed || canPrintNow) && queuesChanged_) queuesChanged_();
    return changed;
}

bool QueueWatch::Check(bool freshPrinters) {
    bool rowsChanged = false;
    bool canPrintNow = false;
    const std::vector<std::string>* printers = printerList_.Get(freshPrinters);
    std::vector<QueueMarks> marks;
    marks.reserve(std::size_t(queues_.Count()));
    for (int q = 0; q < queues_.Count(); ++q) {
        QueueTable::Entry& entry = queues_.At(q);
        // Taken before the files are read: a change made while they are read is seen
        // by the next look (RescanHeldQueues).
        marks.push_back(MarksOf(entry.name));
        const bool couldPrint = entry.problem.empty() && entry.state == QueueState::Online;
        // A state written into the status file from outside (the queue command) is the
        // queue's state from now on; the server writes the file itself on each change.
        std::string status;
        if (ReadQueueStatus(status, settings_.spooldir, entry.name)) {
            const QueueState onFile = QueueStateFromStatus(true, status);
            if (onFile != entry.state) {
                entry.state = onFile;
                rowsChanged = true;
            }
        }
        QueueConfig config;
        LoadQueueConfig(config, settings_, entry.name);
        const bool hasFile = ::access(QueueConfigPath(settings_, entry.name).c_str(), F_OK) == 0;
        QueueProblem problem = QueuePrintProblemSoFar(config, printers);
        std::string reason = QueueHoldReason(problem, config, hasFile);
        if (reason != entry.problem) rowsChanged = true;
        entry.problem = reason;
        if (!couldPrint && entry.problem.empty() && entry.state == QueueState::Online)
            canPrintNow = true;

        auto it = std::find_if(logged_.begin(), logged_.end(),
                               [&](const auto& l) { return l.first == entry.name; });
        if (it == logged_.end()) it = logged_.insert(logged_.end(), {entry.name, std::string()});
        if (it->second == reason) continue;
        if (!reason.empty())
            events_.QueueCannotPrint(entry.name, reason);
        else
            events_.QueueCanPrint(entry.name, config.printerName);
        it->second = reason;
    }
    checkedMarks_ = std::move(marks);
    // Queues gone from the table are forgotten: one made again is logged anew.
    logged_.erase(std::remove_if(logged_.begin(), logged_.end(),
                                 [&](const auto& l) { return queues_.FindExact(l.first) < 0; }),
                  logged_.end());
    if (rowsChanged) jobs_.Rows().RefreshAll();
    LogHeldJobs();
    return canPrintNow;
}

void QueueWatch::LogHeldJobs() {
    for (int slot = 0; slot < JOB_SLOTS; ++slot) {
        auto& held = held_[std::size_t(slot)];
        if (!jobs_.IsReady(slot)) {
            held = {};
            continue;
        }
        const JobRecord& rec = jobs_.Slot(slot);
        int q = queues_.FindExact(rec.queueName);
        std::string reason;
        if (q < 0)
            reason = "its queue is not in the queue table (at most " + std::to_string(MAX_QUEUES) +
                     " queues)";
        else if (!queues_.At(q).problem.empty())
            reason = queues_.At(q).problem;
        else if (queues_.At(q).state == QueueState::Error)
            reason = "the queue is in error state";
        if (reason.empty()) {
            held = {};
            continue;
        }
        if (held.first == rec.generation && held.second == reason) continue;
        held = {rec.generation, reason};
        events_.JobHeld(JobEventInfoOf(jobs_, slot), reason);
    }
}

void QueueWatch::DropJobsOfRemovedQueue(const std::string& queue) {
    for (int slot = 0; slot < JOB_SLOTS; ++slot) {
        JobRecord& rec = jobs_.Slot(slot);
        if (!rec.inUse || rec.queueName != queue || rec.spoolFile) continue;
        // A job being printed (a message box of its print path runs a nested loop) is the
        // print path's until it returns; it fails there.
        if (rec.row && rec.row->state == JobState::Printing) continue;
        // Only a job whose files went with the directory: a job still there stays.
        if (!rec.controlPath.empty() && !SpoolFileGone(rec.controlPath)) continue;
        JobEventInfo info = JobEventInfoOf(jobs_, slot);
        jobs_.AbandonJob(slot);
        events_.JobFailed(info, "its queue directory was removed");
    }
}

void QueueWatch::DropRemovedJobs() {
    for (int slot = 0; slot < JOB_SLOTS; ++slot) {
        JobRecord& rec = jobs_.Slot(slot);
        if (!rec.inUse || !rec.controlReceived || rec.controlPath.empty()) continue;
        // The jobs of a queue gone are DropJobsOfRemovedQueue's.
        if (queues_.FindExact(rec.queueName) < 0 || !SpoolFileGone(rec.controlPath)) continue;
        // Whatever its state, as the window's Delete Job takes a job out: a print under
        // way is stopped when its row goes. A job still arriving goes with what arrived
        // of it, and its connection ends with the failure byte.
        JobEventInfo info = JobEventInfoOf(jobs_, slot);
        if (rec.dataReceived)
            jobs_.DiscardJob(slot);
        else
            jobs_.AbandonJob(slot);
        events_.JobRemoved(info, "its control file was deleted outside the server");
    }
}

} // namespace lpd
