// Raw printing: the job's data file handed to the printer through the spooler as a
// "RAW" document, unchanged or through the queue's translation table, or (AS/400
// queues) as the SCS interpreter's printer text; with an optional two-line banner.
// The same path prints the raw test page, and the PDF, PostScript and PCL documents of
// page-mode queues, each in its own document format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/MessageSink.h"
#include "os/PrintSpooler.h"
#include "print/DocumentFormat.h"
#include "print/PrintContext.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"

namespace lpd {

class ScsInterpreter;

extern const char* const RAW_TEST_PAGE_LINE; // "Line %2.2d of 25 in raw mode\n\r"
constexpr int RAW_TEST_PAGE_LINES = 25;
constexpr int IDS_NO_RAW_MODE = 32799; // "Your printer driver cannot handle data in raw mode."

class RawPrinter {
  public:
    // `scs` may be null: SCS data is then not printed (the copy still counts as done).
    RawPrinter(PrintSpooler& spooler, MessageSink& messages, PrintContext& context,
               ScsInterpreter* scs = nullptr);

    // Prints one copy of `job` as a spooler document, by its queue's definition: the data
    // of a raw queue as "RAW", or a page-mode queue's document job (job.document not
    // Text) unchanged in the document's own format; or the raw test page. A document job
    // gets the raw banner lines only as PCL: text in front of a PDF or PostScript
    // document would make it unreadable. The row's changes, and the end, go to
    // `progress`. True when the spooler document was completed.
    bool PrintRawJob(const PrintJob& job, PrintProgress& progress);

  private:
    // Writes the bytes through the translation table when the queue uses it, else
    // unchanged; true when the spooler took every byte it was given.
    bool SendToPrinter(RawPrinterHandle& printer, std::string_view bytes);
    // The copy, up to the end that PrintRawJob tells.
    bool PrintCopy(const PrintJob& job, PrintProgress& progress);
    bool PrintDocument(RawPrinterHandle& printer, const PrintJob& job, PrintProgress& progress,
                       bool& copyTaken);
    void SetRowState(JobState state, PrintProgress& progress);

    PrintSpooler& spooler_;
    MessageSink& messages_;
    PrintContext& context_;
    ScsInterpreter* scs_;
    const QueueConfig* config_ = nullptr; // the copy's queue definition, while it prints
    JobRow row_;                          // the copy's row, while it prints
    std::string translated_;              // one block's translation, up to 5 bytes per input byte
};

} // namespace lpd
