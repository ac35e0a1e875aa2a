// The running server's eye on its queues. The queue table follows the spool directory:
// a queue directory made or removed while the server runs is found at once through the
// directory watcher, and at the latest by the periodic check (every second). Each check
// also works out, for every queue, whether it can print (its config file names a
// printer that exists) and keeps the reason in the queue's table entry, where the job
// rows and the queue listing read it; and it logs what changed: a queue found or
// removed, a queue that cannot print (or can again), and each job held by such a queue,
// once per job and reason. The jobs spooled in a queue found are loaded; the jobs of a
// queue whose directory is gone are dropped, with a line saying so, since their files
// went with it. A job whose control file was deleted outside the server (the shell's
// cancel, an operator's rm) leaves the table as the window's Delete Job would take it
// out, a print under way stopped; and a folder of the spool directory that is not
// served as a queue (a name against the rule, a link) is said once.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/EventLog.h"
#include "os/PrintSpooler.h"
#include "print/PrinterList.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"
#include "spool/QueueScan.h"
#include "spool/Settings.h"

namespace lpd {

class QueueWatch : public QObject {
    Q_OBJECT
  public:
    static constexpr int CHECK_PERIOD_MS = 1000;         // directory and readiness check
    static constexpr int PRINTER_LIST_MAX_AGE_MS = 5000; // the spooler is asked at most this often
    static constexpr int SETTLE_MS = 200; // a change seen by the watcher is rescanned after this
    // How long a check waits for the spooler's answer when it must (a fresh list, or
    // none yet); the answer is taken at a later check when it comes after that.
    static constexpr int PRINTER_LIST_WAIT_MS = 1000;

    // `printers`: the spooler whose EnumPrinters lists the local printers.
    QueueWatch(QueueTable& queues, JobTable& jobs, const Settings& settings, PrintSpooler& printers,
               QObject* parent = nullptr);

    void SetEventLog(EventLog events) { events_ = events; }
    // Called after every rescan that changed the table or found a queue that can print
    // now (the scheduler's start check).
    void SetQueuesChanged(std::function<void()> changed) { queuesChanged_ = std::move(changed); }

    // Starts the directory watcher and the periodic check on the spool directory.
    void Start();
    // The rescan: the table follows the spool directory (a changed `spooldir` setting is
    // followed too); the jobs already spooled in the queues found join the job table
    // (ReloadUnclaimedJobs), with `everyQueue` those of every queue; then Check. True
    // when queues were added or removed or jobs loaded.
    bool Rescan(bool everyQueue = false);
    // Each queue's readiness, and the held jobs, as described above. The printer list is
    // asked for again when `freshPrinters` or when it is older than its maximum age, on
    // a thread of its own (PrinterList): a spooler that does not answer never holds the
    // service. Until it has answered once, a queue that names a printer counts as ready
    // (its jobs are tried, on the print worker). True when a queue that could not print
    // (held, paused, in error) can now.
    bool Check(bool freshPrinters = false);
    // For tests: how long a check may wait for the spooler.
    void SetPrinterListWait(int ms) { printerList_.SetWait(ms); }
    // At shut-down: the printer list's thread ends (PrinterList::Stop). False when it is
    // still inside the spooler after `bound`.
    bool StopPrinterList(std::chrono::milliseconds bound) { return printerList_.Stop(bound); }

    // The start check's look at the queues its ready jobs wait for: a queue that cannot
    // print (or is not in the table yet) whose configuration or status file has changed
    // since the last check (or a spool directory changed since the last rescan) is
    // rescanned now, so that a queue configured while the server runs takes its next
    // job at once, not at the next periodic check. Costs a stat of those files per queue
    // that holds jobs. True when it rescanned.
    bool RescanHeldQueues();

    // For tests: the period of the check (CHECK_PERIOD_MS unless set).
    void SetCheckPeriod(int ms) { timer_.setInterval(ms); }

    // Logs each ready job that waits because its queue cannot print, once per job and
    // reason, from the reasons the last check found (cheap: reads no file but the held
    // jobs' control files).
    void LogHeldJobs();

  private:
    void DropJobsOfRemovedQueue(const std::string& queue);
    void DropRemovedJobs();
    void LogRefusedFolders(const std::vector<RefusedFolder>& refused);
    void WatchDirectory();
    // What a file looked like at the last check: a changed one differs in one of these.
    struct FileMark {
        bool exists = false;
        uint64_t inode = 0;
        uint64_t links = 0; // a directory's count grows with each directory made in it
        int64_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        bool operator==(const FileMark&) const = default;
    };
    static FileMark MarkOf(const std::string& path);
    struct QueueMarks {
        std::string name;
        FileMark config;
        FileMark status;
    };
    QueueMarks MarksOf(const std::string& queue) const;

    QueueTable& queues_;
    JobTable& jobs_;
    const Settings& settings_;
    EventLog events_;
    std::function<void()> queuesChanged_;
    QFileSystemWatcher watcher_;
    QTimer timer_;
    QTimer settle_;
    std::string watchedDir_;
    PrinterList printerList_;
    // The reason each queue's problem was last logged with (by name).
    std::vector<std::pair<std::string, std::string>> logged_;
    // The folders last said not to be queues, so each is said once while it stays.
    std::vector<RefusedFolder> refusedLogged_;
    // Each queue's configuration and status files as its last check saw them, and the
    // spool directory as the last rescan saw it (RescanHeldQueues).
    std::vector<QueueMarks> checkedMarks_;
    FileMark spoolMark_;
    // Per slot: the job (by generation) last logged as held, and why.
    std::array<std::pair<uint64_t, std::string>, JOB_SLOTS> held_{};
};

} // namespace lpd
