// The job value of one copy.
#include "print/PrintJob.h"

#include "spool/SpoolPaths.h"

namespace lpd {

std::string PrintJob::FilePath(std::string_view name) const {
    return SpoolPath(spoolDir, queueName, name);
}

const std::string* PrintJob::FirstPrintFile() const {
    // Empty names are skipped: "" then "dfA1" gives "dfA1". The pointer leads into this job's own
    // `control`, so it must not outlive the job.
    for (const auto& f : control.printFiles)
        if (!f.empty()) return &f;
    return nullptr;
}

PrintJob MakePrintJob(const JobTable& jobs, int slot, QueueConfig config) {
    PrintJob job;
    job.config = std::move(config);
    // An invalid slot gives a job with its configuration only; controlParsed stays false.
    if (!JobTable::ValidSlot(slot)) return job;
    const JobRecord& rec = jobs.Slot(slot);
    job.queueName = rec.queueName;
    job.controlPath = rec.controlPath;
    job.spoolDir = rec.spoolDir.empty() ? jobs.GetSettings().spooldir : rec.spoolDir;
    job.dataFiles = rec.dataFiles;
    if (rec.row) job.row = *rec.row;
    job.controlParsed = ParseControlFile(rec.controlPath, job.control);
    // Comes last because it takes the job value the lines above fill in; other queues keep Text.
    if (QueuePassesDocuments(job.config)) job.document = JobDocumentFormat(job);
    return job;
}

PrintJob TestPageJob(QueueConfig config) {
    PrintJob job;
    job.testPage = true;
    job.config = std::move(config);
    return job;
}

} // namespace lpd
