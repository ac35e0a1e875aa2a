// One copy of one job as the print paths take it: the job's parsed control file, its
// queue's configuration, its files and its row as the copy begins. The scheduler makes
// it once per copy, when it picks the copy, and hands it on by value; a print path then
// reads no job table and no configuration, only the job's own files, on whatever thread
// it runs. What it does to the job it tells through PrintProgress (PrintProgress.h).
//
//   job list --StartNextJob--> MakePrintJob --by value--> PrintWorker (its thread)
//     --> RawPrinter::PrintRawJob or PagePrinter::PrintFormattedJob
//     --PrintProgress--> the UI thread --> the job's row
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "print/DocumentFormat.h"
#include "spool/ControlFile.h"
#include "spool/JobTable.h"
#include "spool/JobTypes.h"
#include "spool/QueueConfig.h"

namespace lpd {

struct PrintJob {
    // The queue's test page: only `config` counts; there is no job, no row and no file.
    bool testPage = false;
    std::string queueName;
    // The job's control file: its first print line not yet marked done is this copy, and
    // is marked once the copy's document has ended (CopyCompletion).
    std::string controlPath;
    std::string spoolDir;               // where the job's files are: spoolDir/queueName/name
    std::vector<std::string> dataFiles; // the data files the receive path stored for it
    // The control file parsed as the copy begins; `controlParsed` is that parse's result
    // (it was read and names a print line). Fields it could not read are empty.
    ControlFileInfo control;
    bool controlParsed = false;
    // The definition of the job's queue, read for this copy.
    QueueConfig config;
    // The job's row as the copy begins (its copies left count the one being printed).
    JobRow row;
    // A page-mode queue's document job (PDF, PostScript, PCL) prints as that document.
    DocumentFormat document = DocumentFormat::Text;

    // The path of one of the job's files.
    std::string FilePath(std::string_view name) const;
    // The data file this copy prints: the first print line's; null when there is none.
    const std::string* FirstPrintFile() const;
};

// The next copy of the job in `slot` (in use, with a row), printed by `config`, the
// definition of its queue: the control file is parsed here, once, and a page-mode
// queue's data is looked at for a document's signature.
PrintJob MakePrintJob(const JobTable& jobs, int slot, QueueConfig config);

// The test page of a queue's definition.
PrintJob TestPageJob(QueueConfig config);

} // namespace lpd
