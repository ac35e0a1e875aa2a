// The commands that act on one job or on the print queues from the job list window:
// delete a job, pause and restart its queue, show where its files lie, open one of its
// files in the viewer program, stop every queue, and the queue control dialog.
//
// The context-menu commands act on the job under the point where the context menu was
// opened (CLpdView::LastContextPoint), the Edit menu's on the first selected row.
// A job's queue is the queue table entry of exactly its queue name.
//
// Wiring (the windowed server):
//
//   JobCommands jobCommands(*frame.View(), server.Jobs(), server.Queues(),
//                           server.GetSettings(), messages, server.Doc(),
//                           [&] { server.Scheduler().StartNextJob(); });
//   commands.Register(ID_CTX_DELETE_JOB, [&] { jobCommands.DeleteJob(); });  ...
#pragma once

#include <functional>
#include <string>

#include "spool/JobTypes.h"

namespace lpd {

class CLpdDoc;
class CLpdView;
class JobTable;
class MessageSink;
struct Settings;

// Texts of the job and queue commands.
extern const char* const MSG_CANNOT_STOP_JOB;   // "Sorry - I cannot stop this print job"
extern const char* const MSG_CANNOT_START_JOB;  // "Sorry - I cannot start this print job"
extern const char* const MSG_CANNOT_DELETE_JOB; // "Sorry - I cannot delete this print job"
extern const char* const MSG_SELECT_TO_VIEW;    // "First select a document to view. "
extern const char* const MSG_DELETE_HINT;       // the Edit menu's "&Delete print job" hint
extern const char* const UNKNOWN_FILE;          // "unknown": a job file that is not known

// The viewer program started when the setting `editor` is empty.
extern const char* const DEFAULT_VIEWER; // "xdg-open"

// Queue table lookups for the window: every one of the 20 positions is looked at (an
// empty position does not end the scan) and names match whole. -1 when none.
int FindQueueEntry(const QueueTable& queues, const std::string& name);

class JobCommands {
  public:
    // schedulingPass: the scheduler's start check (it may print a job before it returns).
    JobCommands(CLpdView& view, JobTable& jobs, QueueTable& queues, Settings& settings,
                MessageSink& messages, CLpdDoc& doc, std::function<void()> schedulingPass);

    // Context menu.
    void DeleteJob();
    void PauseJobQueue();
    void RestartJobQueue();
    void ShowJobInfo();
    // Starts the viewer on the job's data file (data) or control file; fromContextMenu
    // false: the Edit menu's form, on the first selected row.
    void ViewJobFile(bool data, bool fromContextMenu);
    // Edit "&Delete print job": the hint that deleting is done from the context menu.
    void ShowDeleteHint();
    // File "Stop &All".
    void StopAllQueues();
    // File "&Pause Printing..." / "&Start Printing...".
    void ShowQueueControl();

    // The slot of the job under the context-menu point, or of the first selected row;
    // -1 when there is none.
    int JobAtContextPoint() const;
    int JobOfFirstSelectedRow() const;
    // Path of the job's data file (the first print line's file), or "unknown".
    std::string DataFilePath(int slot) const;

  private:
    void SetJobQueueState(int slot, QueueState state);
    int SlotOfRow(const void* row) const;
    const void* FirstSelectedRow() const;

    CLpdView& view_;
    JobTable& jobs_;
    QueueTable& queues_;
    Settings& settings_;
    MessageSink& messages_;
    CLpdDoc& doc_;
    std::function<void()> schedulingPass_;
};

} // namespace lpd
