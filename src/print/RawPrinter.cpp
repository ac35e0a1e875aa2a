// Raw printing. One call prints one copy: the file of the first print line of the
// control file not yet marked done, which is marked once the document has been ended
// (CopyCompletion: exactly once on the built-in printer, at least once on others).
#include "print/RawPrinter.h"

#include <cstdio>
#include <optional>

#include "print/CopyCompletion.h"
#include "print/ScsInterpreter.h"
#include "print/Translation.h"

namespace lpd {

const char* const RAW_TEST_PAGE_LINE = "Line %2.2d of 25 in raw mode\n\r";

namespace {
constexpr std::size_t READ_BLOCK = 4096; // one spooler write per block of the data file
const char* const RAW_DATA_TYPE_TEST_PAGE = "TEST PAGE";
const char* const NO_BANNER_FIELD = "N/A";
const char* const NO_RAW_MODE_TEXT = "Your printer driver cannot handle data in raw mode.";

const std::string& FirstNonEmpty(const std::string& a, const std::string& b) {
    static const std::string none = NO_BANNER_FIELD;
    return !a.empty() ? a : !b.empty() ? b : none;
}
} // namespace

RawPrinter::RawPrinter(PrintSpooler& spooler, MessageSink& messages, PrintContext& context,
                       ScsInterpreter* scs)
    : spooler_(spooler), messages_(messages), context_(context), scs_(scs) {}

bool RawPrinter::SendToPrinter(RawPrinterHandle& printer, std::string_view bytes) {
    if (!config_->useTranslation)
        return printer.WritePrinter(bytes.data(), bytes.size()) == bytes.size();
    translated_.clear();
    TranslateBytes(config_->translation, bytes, translated_);
    return printer.WritePrinter(translated_.data(), translated_.size()) == translated_.size();
}

void RawPrinter::SetRowState(JobState state, PrintProgress& progress) {
    row_.state = state;
    progress.RowChanged(row_);
}

bool RawPrinter::PrintRawJob(const PrintJob& job, PrintProgress& progress) {
    row_ = job.row;
    config_ = &job.config;
    const bool ended = PrintCopy(job, progress);
    config_ = nullptr;
    progress.Ended(row_.state != JobState::Idle);
    return ended;
}

bool RawPrinter::PrintCopy(const PrintJob& job, PrintProgress& progress) {
    const bool testPage = job.testPage;
    // A document job of a page-mode queue goes in its own format; a raw queue's data as
    // "RAW", whatever it looks like.
    const bool document = !testPage && job.document != DocumentFormat::Text;
    // One document at a time, test pages included: a start check that runs while the
    // warning below is open must not begin another document beside this one.
    if (context_.IsSet()) return false;
    RawDocumentMark busy(context_);
    context_.dropped = false;

    if (scs_) scs_->ResetState();
    if (job.config.printerName.empty()) return false;

    std::unique_ptr<RawPrinterHandle> printer = spooler_.OpenPrinter(job.config.printerName);
    if (!printer) return false;
    std::string documentName = testPage ? RAW_DATA_TYPE_TEST_PAGE : job.row.document;
    bool started = document
                       ? printer->StartDocument(documentName, DocumentSpoolFormat(job.document))
                       : printer->StartDocPrinter(documentName);
    if (!started) {
        printer.reset(); // ClosePrinter
        messages_.Show(IDS_NO_RAW_MODE, NO_RAW_MODE_TEXT, MessageButtons::Ok);
        return false;
    }
    if (!printer->StartPagePrinter()) {
        printer->EndDocPrinter();
        return false;
    }
    bool copyTaken = false;
    bool ended = false;
    std::optional<CopyCompletion> copy;
    if (!testPage) copy.emplace(job.controlPath);
    bool printed = PrintDocument(*printer, job, progress, copyTaken);
    if (copyTaken) printer->SetNamingHook(copy->Hook());
    if (!printed) {
        printer->EndPagePrinter();
        printer->EndDocPrinter();
    } else if (!printer->EndPagePrinter()) {
        printer->EndDocPrinter();
    } else {
        ended = printer->EndDocPrinter();
    }
    const bool files = printer->DocumentsAreFiles();
    printer.reset(); // ClosePrinter, and the hook with it
    // The copy counts as done once its document is ended, whether or not the spooler
    // took all of it (a refused document is not offered again). Where documents are
    // files, one that was not ended whole left nothing: that copy is not done, and the
    // row stays Printing as after a failed write, rather than showing it printed.
    // A dropped document is no printed copy on any printer either.
    const bool lost = (files && !ended) || context_.dropped;
    if (copyTaken) {
        if (lost)
            copy->NotDone();
        else
            copy->MarkDone();
    }
    // Completed only now that the document is ended, so the job cannot be cleaned up
    // while its document is still being completed.
    if (printed && !testPage && !lost) SetRowState(JobState::Completed, progress);
    return ended;
}

// The banner, the test page or the job data, between StartPagePrinter and EndPagePrinter.
// False when the spooler did not take everything. `copyTaken`: the job's data file was
// reached (sent, cut short, or not there), so the copy counts as done.
bool RawPrinter::PrintDocument(RawPrinterHandle& printer, const PrintJob& job,
                               PrintProgress& progress, bool& copyTaken) {
    if (job.testPage) {
        char line[64];
        for (int n = 1; n <= RAW_TEST_PAGE_LINES; ++n) {
            int len = std::snprintf(line, sizeof line, RAW_TEST_PAGE_LINE, n);
            if (!SendToPrinter(printer, std::string_view(line, std::size_t(len)))) return false;
        }
        return true;
    }

    const ControlFileInfo& info = job.control;
    const bool document = job.document != DocumentFormat::Text;
    const bool banner = job.config.bannerPage && (!document || job.document == DocumentFormat::Pcl);
    SetRowState(JobState::Printing, progress);
    if (banner) {
        std::string first = " " + FirstNonEmpty(info.className, info.sourceName) + "\r\n";
        if (!SendToPrinter(printer, first)) return false;
        std::string second = " " + FirstNonEmpty(info.jobName, info.userName) + "\r\n\f";
        if (!SendToPrinter(printer, second)) return false;
    }

    if (const std::string* name = job.FirstPrintFile()) {
        copyTaken = true;
        std::string path = job.FilePath(*name);
        // A data file that cannot be opened still counts as a printed copy.
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            char block[READ_BLOCK];
            std::size_t n;
            bool ok = true;
            do {
                n = std::fread(block, 1, READ_BLOCK, f);
                std::string_view bytes(block, n);
                if (document) {
                    // A document goes as it is: the translation table is for text.
                    ok = printer.WritePrinter(bytes.data(), bytes.size()) == bytes.size();
                } else if (job.config.scsEbcdic) {
                    // The interpreter writes its own output; the translation table is
                    // not used for SCS data. Without an interpreter nothing is sent.
                    if (scs_) ok = scs_->ScsToPrinter(printer, bytes);
                } else {
                    ok = SendToPrinter(printer, bytes);
                }
            } while (ok && n == READ_BLOCK);
            std::fclose(f);
            // The row stays Printing for the operator to see.
            if (!ok) return false;
        }
    }
    return true;
}

} // namespace lpd
