// Print attempts in the event log.
#include "print/PrintEvents.h"

#include "spool/JobEvents.h"

namespace lpd {

void PrintEvents::Begin(const JobTable& jobs, int slot, const PrintJob& job,
                        const std::string& printer) {
    slot_ = slot;
    generation_ = JobTable::ValidSlot(slot) ? jobs.Slot(slot).generation : 0;
    printer_ = printer;
    // The control file as the copy's own parse read it.
    const ControlFileInfo* parsed =
        job.controlParsed && !job.controlPath.empty() ? &job.control : nullptr;
    job_ = JobTable::ValidSlot(slot) ? JobEventInfoOf(jobs.Slot(slot), parsed) : JobEventInfo{};
    bytes_ = JobDataBytes(jobs, slot, parsed);
    const JobRecord* rec = JobTable::ValidSlot(slot) ? &jobs.Slot(slot) : nullptr;
    document_ = rec && rec->row ? rec->row->document : std::string();
    writtenBefore_ = written_ ? written_->Count() : 0;
    started_ = std::chrono::steady_clock::now();
}

void PrintEvents::NotFinished(int slot, const std::string& why) {
    if (slot != slot_ || !JobTable::ValidSlot(slot)) return;
    slot_ = -1;
    events_.JobFailed(job_, why);
}

std::optional<WrittenCopy> PrintEvents::End(const JobTable& jobs, int slot, int pages) {
    if (slot != slot_ || !JobTable::ValidSlot(slot)) return std::nullopt;
    slot_ = -1;
    const JobRecord& rec = jobs.Slot(slot);
    // Removed while it printed (its row deleted from a nested message loop): nothing
    // more to say about it.
    if (!rec.inUse || rec.generation != generation_ || !rec.row) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // One document prints at a time: a file completed since the copy began is its own.
    std::optional<WrittenCopy> written;
    if (written_ && written_->Count() != writtenBefore_)
        written = WrittenCopy{document_, written_->Last()};
    switch (rec.row->state) {
    case JobState::Completed:
        notBegun_[std::size_t(slot)] = 0;
        events_.JobPrinted(job_, printer_, pages, bytes_, seconds,
                           written ? written->file : std::string());
        return written;
    case JobState::Idle:
        if (notBegun_[std::size_t(slot)] == generation_) break;
        notBegun_[std::size_t(slot)] = generation_;
        events_.JobFailed(job_,
                          "printer " + printer_ +
                              " did not start the document (the job waits and is tried again)");
        break;
    case JobState::Printing:
        events_.JobFailed(job_, "printer " + printer_ + " did not take all of the document");
        break;
    default:
        events_.JobFailed(job_, std::string("the print ended in state ") +
                                    JobStateText(int32_t(rec.row->state)));
        break;
    }
    return std::nullopt;
}

} // namespace lpd
