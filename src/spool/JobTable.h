// The job table: 50 slots, each one job being received, waiting, printing or failed.
// A slot index (0..49) is a job's identity everywhere; 50 (or 52) means none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os/Clock.h"
#include "spool/ControlFile.h"
#include "spool/JobRowModel.h"
#include "spool/JobTypes.h"
#include "spool/QueueFolders.h"
#include "spool/Settings.h"
#include "spool/SpoolFile.h"

namespace lpd {

constexpr int JOB_SLOTS = 50;
constexpr int NO_SLOT = 52;                 // a connection's slot before it names a job
constexpr std::size_t MAX_QUEUE_NAME = 254; // longest queue name a command can carry

struct JobRecord {
    int32_t inUse = 0;
    JobRow* row = nullptr;                // owned by the job row model
    std::string queueName;                // the queue as resolved by the daemon command
    std::unique_ptr<SpoolFile> spoolFile; // open while a transfer is under way
    std::string controlPath;              // empty until a control file was opened
    // The parse of the control file made when it was stored (ApplyControlFile), for the
    // job's event lines: a stored control file does not change. Null until then.
    std::shared_ptr<const ControlFileInfo> control;
    // The bytes of the control file just stored and its modification time, until
    // ApplyControlFile parses them (instead of reading the file back).
    std::string storedControlText;
    int64_t storedControlTime = 0;
    bool storedControlKept = false;
    std::string jobKey; // file name from its fourth character on
    int32_t controlReceived = 0;
    int32_t dataReceived = 0;
    // Which job holds the slot: a new value with every allocation, so a connection that
    // remembers it notices when its job was removed and the slot given to another.
    uint64_t generation = 0;
    // Names of the data files stored for the job by the receive path.
    std::vector<std::string> dataFiles;
    // The spool directory the job's files are in: the setting when the slot was taken.
    // A job keeps its files there when the spool directory is changed meanwhile.
    std::string spoolDir;
    // When the job last finished a copy (a rising count, 0 while it has not): the order
    // in which finished jobs give up their slots to new ones. Kept with the copies left
    // at that moment, so a copy printed again counts as a new finish.
    uint64_t finishedOrder = 0;
    int32_t finishedCopiesLeft = 0;
};

// The control file's document, time, owner and copies into a job's row.
void ApplyControlFileInfo(JobRow& row, const ControlFileInfo& info);

class JobTable {
  public:
    JobTable(JobRowModel& rows, const Settings& settings, Clock& clock = SystemClock());

    static bool ValidSlot(int slot) { return slot >= 0 && slot < JOB_SLOTS; }

    // Finds the slot of the job a spool file belongs to (by its key), or takes the
    // lowest free slot for a new job. fileName may be null. Returns the slot or -1.
    // When no slot (or no row) is free, the finished job that finished first gives its
    // slot up (DiscardJob, as the clean-up would a moment later); with no finished job
    // the table is full and nothing changes.
    //
    // Files pair by their key (the name from its fourth character on), with two rules
    // for clients that send several jobs of one number on one connection (rlpr sends
    // cfA/dfA, cfB/dfB, ...): a control file does not join a slot that holds another
    // control file, and a data file that follows a complete job on the same connection
    // (`connectionSlot`) joins it only when that job's control file names it.
    // Without `mayTakeNew` only a job already in the table is found (-1 otherwise).
    int AllocateJobSlot(const std::string& queueName, const char* fileName, int connectionSlot = -1,
                        bool mayTakeNew = true);
    void MarkControlReceived(int slot);
    void MarkDataReceived(int slot);
    int FindSlotByRow(const JobRow* row) const; // JOB_SLOTS when none
    int CountJobs() const;
    // The path of one of the job's files: its spool directory, queue and the name.
    std::string JobFilePath(int slot, std::string_view name) const;
    // Deletes the control file and the files its unlink lines name, removes the row,
    // clears the slot. When the control file cannot be deleted (a read-only spool, for
    // one) nothing changes and the result is false; a data file that cannot be deleted
    // makes the result false too, though the job is gone.
    bool DiscardJob(int slot);
    // Removes a job that never became complete: every file the receive path stored for
    // it (its control file, if that arrived, and its data files), its row and its slot.
    void AbandonJob(int slot);

    bool AddJobRow(int slot);
    void UpdateJobRow(int slot);
    // -1 for bytesLeft or size leaves that field unchanged.
    void SetJobProgress(int slot, JobState state, int64_t bytesLeft, int64_t size);
    void RemoveJobRow(int slot);

    // Copies the control file's document, owner, time and copies into the row.
    void ApplyControlFile(int slot);
    // The folder of the slot's queue, held open for its spool files; null with errno when
    // it cannot be opened (no such folder, or a link in its place).
    std::shared_ptr<const HeldFolder> QueueFolder(int slot);

    // A job is ready when both files arrived, it has a row and the row is Idle.
    bool IsReady(int slot) const;
    // A job the clean-up discards: Completed with at most one copy left.
    bool IsFinished(int slot) const;

    JobRecord& Slot(int slot) { return slots_[std::size_t(slot)]; }
    const JobRecord& Slot(int slot) const { return slots_[std::size_t(slot)]; }
    JobRowModel& Rows() { return rows_; }
    const Settings& GetSettings() const { return settings_; }
    Clock& GetClock() { return clock_; }
    // The generation the latest allocation gave its slot.
    uint64_t LastGeneration() const { return lastGeneration_; }

  private:
    void ClearSlot(int slot);
    // Discards the finished job that finished first (the next one when its files cannot
    // be deleted). False when there is none.
    bool DiscardOldestFinished();

    std::array<JobRecord, JOB_SLOTS> slots_{};
    QueueFolders folders_;
    JobRowModel& rows_;
    const Settings& settings_;
    Clock& clock_;
    uint64_t lastGeneration_ = 0;
    uint64_t lastFinished_ = 0;
};

} // namespace lpd
