// Documents among the jobs of page-mode queues: a job whose data begins as a PDF,
// PostScript or PJL/PCL file is a document of a printer language, not text to lay out,
// and prints as that document (CUPS clients and desktop programs send PDF, others
// PostScript or PCL).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "spool/QueueConfig.h"

namespace lpd {

struct PrintJob;

enum class DocumentFormat {
    Text,       // anything else: laid out on pages
    Pdf,        // "%PDF-"
    PostScript, // "%!"
    Pcl,        // ESC "%-12345X" (PJL's universal exit) or ESC "E" (PCL's reset)
};

// The most bytes a signature needs: ESC "%-12345X".
constexpr std::size_t DOCUMENT_SIGNATURE_BYTES = 9;

// The format the first bytes of a data file show; only its start counts.
DocumentFormat DetectDocumentFormat(std::string_view head);

// The spooler's format for a document (DOCUMENT_FORMAT_*): PCL goes raw.
const char* DocumentSpoolFormat(DocumentFormat format);

// Whether a queue prints documents as themselves: page mode (neither raw nor SCS) with
// passDocuments set.
bool QueuePassesDocuments(const QueueConfig& config);

// The format of the data file that the copy prints (the file of the first print line of
// its control file not yet marked done); Text when there is none or it cannot be read.
DocumentFormat JobDocumentFormat(const PrintJob& job);

} // namespace lpd
