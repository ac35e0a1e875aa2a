// Document detection: a fixed signature at the very start of the data file. Text that
// merely holds such bytes later (a mail quoting "%!PS", a shell script) stays text.
#include "print/DocumentFormat.h"

#include <cstdio>

#include "os/PrintSpooler.h"
#include "print/PrintJob.h"

namespace lpd {

namespace {
constexpr std::string_view PDF_SIGNATURE = "%PDF-";
constexpr std::string_view POSTSCRIPT_SIGNATURE = "%!";
constexpr std::string_view PJL_SIGNATURE = "\x1b%-12345X";
constexpr std::string_view PCL_RESET_SIGNATURE = "\x1b"
                                                 "E";
} // namespace

DocumentFormat DetectDocumentFormat(std::string_view head) {
    if (head.starts_with(PDF_SIGNATURE)) return DocumentFormat::Pdf;
    if (head.starts_with(POSTSCRIPT_SIGNATURE)) return DocumentFormat::PostScript;
    if (head.starts_with(PJL_SIGNATURE) || head.starts_with(PCL_RESET_SIGNATURE))
        return DocumentFormat::Pcl;
    return DocumentFormat::Text;
}

const char* DocumentSpoolFormat(DocumentFormat format) {
    switch (format) {
    case DocumentFormat::Pdf:
        return DOCUMENT_FORMAT_PDF;
    case DocumentFormat::PostScript:
        return DOCUMENT_FORMAT_POSTSCRIPT;
    default:
        return DOCUMENT_FORMAT_RAW;
    }
}

bool QueuePassesDocuments(const QueueConfig& config) {
    return config.passDocuments != 0 && config.rawMode == 0 && config.scsEbcdic == 0;
}

DocumentFormat JobDocumentFormat(const PrintJob& job) {
    const std::string* name = job.controlParsed ? job.FirstPrintFile() : nullptr;
    if (!name) return DocumentFormat::Text;
    char head[DOCUMENT_SIGNATURE_BYTES];
    std::size_t n = 0;
    if (std::FILE* f = std::fopen(job.FilePath(*name).c_str(), "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    return DetectDocumentFormat(std::string_view(head, n));
}

} // namespace lpd
