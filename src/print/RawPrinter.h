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
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"

namespace lpd {

class ScsInterpreter;

extern const char* const RAW_TEST_PAGE_LINE; // "Line %2.2d of 25 in raw mode\n\r"
constexpr int RAW_TEST_PAGE_LINES = 25;
constexpr int IDS_NO_RAW_MODE = 32799; // "Your printer driver cannot handle data in raw mode."

class RawPrinter {
  public:
    // `scs` may be null: SCS data is then not printed (the copy still counts as done).
    RawPrinter(JobTable& jobs, QueueConfig& config, PrintSpooler& spooler, MessageSink& messages,
               PrintContext& context, ScsInterpreter* scs = nullptr);

    // Prints one copy of the job in `slot` (0..49), or the raw test page of the current
    // configuration (slot -1). True when the spooler document was completed.
    bool PrintRawJob(int slot);

    // Prints one copy of the job in `slot` (0..49) of a page-mode queue whose data is a
    // document (not Text): the data file goes to the printer as a document of its own
    // format, unchanged, copy by copy as for raw jobs. The raw banner lines precede a
    // PCL document; a PDF or PostScript document gets none, since text in front of it
    // would make it unreadable. True when the spooler document was completed.
    bool PrintDocumentJob(int slot, DocumentFormat format);

    // Writes the bytes through the translation table when the queue uses it, else
    // unchanged; true when the spooler took every byte it was given.
    bool SendToPrinter(RawPrinterHandle& printer, std::string_view bytes);

  private:
    // document: the format of a document job; empty for a raw-mode job.
    bool PrintJob(int slot, std::optional<DocumentFormat> document);
    bool PrintDocument(RawPrinterHandle& printer, int slot, std::optional<DocumentFormat> document,
                       bool& copyTaken);
    void SetRowState(int slot, JobState state);

    JobTable& jobs_;
    QueueConfig& config_;
    PrintSpooler& spooler_;
    MessageSink& messages_;
    PrintContext& context_;
    ScsInterpreter* scs_;
    std::string translated_; // one block's translation, up to 5 bytes per input byte
};

} // namespace lpd
