// The job and queue commands of the job list window.
#include "ui/JobCommands.h"

#include <QItemSelectionModel>
#include <algorithm>

#include "os/MessageSink.h"
#include "spool/ControlFile.h"
#include "spool/JobRowModel.h"
#include "spool/JobTable.h"
#include "spool/QueueStatus.h"
#include "spool/Settings.h"
#include "spool/SpoolPaths.h"
#include "ui/CJobInfoDlg.h"
#include "ui/CLpdDoc.h"
#include "ui/CLpdView.h"
#include "ui/CQueueControlDlg.h"
#include "ui/ProgramStart.h"

namespace lpd {

const char* const MSG_CANNOT_STOP_JOB = "Sorry - I cannot stop this print job";
const char* const MSG_CANNOT_START_JOB = "Sorry - I cannot start this print job";
const char* const MSG_CANNOT_DELETE_JOB = "Sorry - I cannot delete this print job";
const char* const MSG_SELECT_TO_VIEW = "First select a document to view. ";
const char* const MSG_DELETE_HINT =
    "To remove a print job from LPD, select the print job's document name, and right click "
    "the mouse. A menu is shown with a delete option.";
const char* const UNKNOWN_FILE = "unknown";
const char* const DEFAULT_VIEWER = "xdg-open";

int FindQueueEntry(const QueueTable& queues, const std::string& name) {
    if (name.empty()) return -1;
    for (int i = 0; i < MAX_QUEUES; ++i)
        if (queues.At(i).name == name) return i;
    return -1;
}

JobCommands::JobCommands(CLpdView& view, JobTable& jobs, QueueTable& queues, Settings& settings,
                         MessageSink& messages, CLpdDoc& doc, std::function<void()> schedulingPass)
    : view_(view), jobs_(jobs), queues_(queues), settings_(settings), messages_(messages),
      doc_(doc), schedulingPass_(std::move(schedulingPass)) {}

int JobCommands::SlotOfRow(const void* row) const {
    if (!row) return -1;
    int slot = jobs_.FindSlotByRow(static_cast<const JobRow*>(row));
    return JobTable::ValidSlot(slot) ? slot : -1;
}

int JobCommands::JobAtContextPoint() const {
    return SlotOfRow(view_.RowAtLastContextPoint());
}

const void* JobCommands::FirstSelectedRow() const {
    QItemSelectionModel* selection = view_.selectionModel();
    if (!selection) return nullptr;
    QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return nullptr;
    // The first in list order, whatever order the rows were selected in.
    auto first =
        std::min_element(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
            return a.row() < b.row();
        });
    return first->data(JobRowModel::RowPointerRole).value<void*>();
}

int JobCommands::JobOfFirstSelectedRow() const {
    return SlotOfRow(FirstSelectedRow());
}

std::string JobCommands::DataFilePath(int slot) const {
    const JobRecord& job = jobs_.Slot(slot);
    ControlFileInfo info;
    if (!job.controlPath.empty()) ParseControlFile(job.controlPath, info);
    if (info.printFiles[0].empty()) return UNKNOWN_FILE;
    return SpoolPath(settings_.spooldir, job.queueName, info.printFiles[0]);
}

void JobCommands::DeleteJob() {
    int slot = JobAtContextPoint();
    if (slot < 0) {
        messages_.Show(0, MSG_CANNOT_DELETE_JOB, MessageButtons::Ok);
        return;
    }
    // Whatever its state, without a question: the files its control file lets go of,
    // the row and the slot.
    jobs_.DiscardJob(slot);
}

void JobCommands::SetJobQueueState(int slot, QueueState state) {
    int q = FindQueueEntry(queues_, jobs_.Slot(slot).queueName);
    if (q >= 0) {
        queues_.At(q).state = state;
        WriteQueueStatus(settings_.spooldir, queues_.At(q).name, state);
    }
}

void JobCommands::PauseJobQueue() {
    int slot = JobAtContextPoint();
    if (slot < 0) {
        messages_.Show(0, MSG_CANNOT_STOP_JOB, MessageButtons::Ok);
        return;
    }
    SetJobQueueState(slot, QueueState::Paused);
    doc_.RefreshViews();
}

void JobCommands::RestartJobQueue() {
    int slot = JobAtContextPoint();
    if (slot < 0) {
        messages_.Show(0, MSG_CANNOT_START_JOB, MessageButtons::Ok);
        return;
    }
    SetJobQueueState(slot, QueueState::Online);
    if (schedulingPass_) schedulingPass_();
    doc_.RefreshViews();
}

void JobCommands::ShowJobInfo() {
    int slot = JobAtContextPoint();
    if (slot < 0) return;
    const JobRecord& job = jobs_.Slot(slot);
    JobInfo info;
    if (job.row) {
        info.document = JobRowModel::DisplayText(job.row->document);
        info.owner = JobRowModel::DisplayText(job.row->owner);
    }
    info.queue = JobRowModel::DisplayText(job.queueName);
    info.controlFile = QString::fromLocal8Bit(job.controlPath.c_str());
    info.dataFile = QString::fromLocal8Bit(DataFilePath(slot).c_str());
    CJobInfoDlg dialog(info, &view_);
    dialog.exec();
}

void JobCommands::ViewJobFile(bool data, bool fromContextMenu) {
    const void* row = fromContextMenu ? view_.RowAtLastContextPoint() : FirstSelectedRow();
    if (!row) {
        messages_.Show(0, MSG_SELECT_TO_VIEW, MessageButtons::Ok);
        return;
    }
    int slot = SlotOfRow(row);
    if (slot < 0) return;
    const JobRecord& job = jobs_.Slot(slot);
    // A job whose control file has not arrived yet has no file to show by name.
    std::string file =
        data ? DataFilePath(slot)
             : (job.controlPath.empty() ? std::string(UNKNOWN_FILE) : job.controlPath);
    // The viewer runs as a process of its own: the window, the timers and the LPD
    // service go on serving while the user reads the file. The file is its one
    // argument; no shell sees it.
    QString program = QString::fromStdString(settings_.editor);
    if (program.isEmpty()) program = QString::fromLatin1(DEFAULT_VIEWER);
    const QString path = QString::fromLocal8Bit(file.c_str());
    StartProgram(program, {path}, path, messages_,
                 "The viewer program is chosen in Settings > Files and Directories...");
}

void JobCommands::ShowDeleteHint() {
    messages_.Show(0, MSG_DELETE_HINT, MessageButtons::Ok);
}

void JobCommands::StopAllQueues() {
    // All 20 positions: a queue after an empty position is paused too. Jobs already
    // printing go on.
    for (int i = 0; i < MAX_QUEUES; ++i) {
        QueueTable::Entry& e = queues_.At(i);
        if (e.name.empty()) continue;
        e.state = QueueState::Paused;
        WriteQueueStatus(settings_.spooldir, e.name, QueueState::Paused);
    }
    doc_.RefreshViews();
}

void JobCommands::ShowQueueControl() {
    CQueueControlDlg dialog(queues_, settings_, messages_, &view_);
    if (dialog.exec() != QDialog::Accepted) return; // the close box: the changes stay
    if (schedulingPass_) schedulingPass_();
    doc_.RefreshViews();
}

} // namespace lpd
