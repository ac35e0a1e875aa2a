// CUPS jobs of the PDF writer, and the destination's sheet from CUPS.
#include "output/CupsPdfDevice.h"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>

namespace lpd {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 30000;
constexpr int32_t DEFAULT_DPI = 600; // when the destination names no resolution

// Makes a blocking connection to the configured CUPS server, or returns null. The caller owns it
// and must close it with httpClose.
http_t* Connect() {
    return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                        CONNECT_TIMEOUT_MS, nullptr);
}

// Whether the destination takes PDF documents: its document-format-supported lists
// application/pdf or application/octet-stream (a raw queue takes anything), or says
// nothing.
bool AcceptsPdf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
    if (!info) return true;
    ipp_attribute_t* a = cupsFindDestSupported(http, dest, info, "document-format");
    if (!a) return true;
    for (int i = 0; i < ippGetCount(a); ++i) {
        const char* f = ippGetString(a, i, nullptr);
        if (f && (!std::strcmp(f, CUPS_FORMAT_PDF) || !std::strcmp(f, "application/octet-stream")))
            return true;
    }
    return false;
}

// Tries the name as a PWG, then a PPD, then a legacy media name. CUPS measures in hundredths of a
// millimetre, so a width of 21000 becomes 210.0. On failure `paper` is left as it was.
bool PaperByName(const char* name, PaperSize& paper) {
    if (!name || !*name) return false;
    pwg_media_t* m = pwgMediaForPWG(name);
    if (!m) m = pwgMediaForPPD(name);
    if (!m) m = pwgMediaForLegacy(name);
    if (!m || m->width <= 0 || m->length <= 0) return false;
    paper = PaperSize{m->width / 100.0, m->length / 100.0};
    return true;
}

} // namespace

// Takes over the connection, which may be null; Open then makes one.
CupsPdfSink::CupsPdfSink(std::string destination, http_t* http)
    : destination_(std::move(destination)), http_(http) {}

CupsPdfSink::~CupsPdfSink() {
    // Discard closes the connection and clears http_, so the line below closes only one that is
    // still held.
    if (writing_) Discard();
    if (http_) httpClose(http_);
}

bool CupsPdfSink::Open(const std::string& documentName) {
    // An unfinished document is cancelled first. That drops the connection too, so a new one is
    // made below.
    if (writing_) Discard();
    if (!http_) http_ = Connect();
    if (!http_) return false;
    job_ = cupsCreateJob(http_, destination_.c_str(), documentName.c_str(), 0, nullptr);
    if (job_ == 0) return false;
    if (cupsStartDocument(http_, destination_.c_str(), job_, documentName.c_str(), CUPS_FORMAT_PDF,
                          1) != HTTP_STATUS_CONTINUE) {
        // The job already exists by now. It is cancelled so that it does not stay in the queue
        // without a document; the connection is kept for another Open.
        cupsCancelJob2(http_, destination_.c_str(), job_, 0);
        return false;
    }
    writing_ = true;
    return true;
}

bool CupsPdfSink::Write(const char* bytes, std::size_t count) {
    if (!writing_) return false;
    // A failed write leaves writing_ set, so a later Discard, or the destructor, still cancels the
    // job.
    return cupsWriteRequestData(http_, bytes, count) == HTTP_STATUS_CONTINUE;
}

bool CupsPdfSink::Close(const NamingHook&) {
    if (!writing_) return false;
    // Cleared before the result is known: once the document's end has been sent, neither Discard
    // nor the destructor cancels the job.
    writing_ = false;
    // The successful statuses run up to this one, so a job accepted with ignored or substituted
    // attributes counts as printed.
    return cupsFinishDocument(http_, destination_.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

void CupsPdfSink::Discard() {
    if (!writing_) return;
    writing_ = false;
    // Dropped in the middle of its document: the connection goes (CUPS never sees the
    // document's end), and the job is cancelled over a fresh one.
    if (http_) httpClose(http_);
    http_ = nullptr;
    if (http_t* http = Connect()) {
        // job_ still holds the number from Open, which is all the new connection needs to name the
        // job.
        cupsCancelJob2(http, destination_.c_str(), job_, 0);
        httpClose(http);
    }
}

namespace {

// Returns whether a sheet was found. `dpi` is set either way, so a caller that falls back to
// another sheet can still use it.
bool PaperOf(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, PaperSize& paper, int32_t& dpi) {
    bool found = false;
    cups_size_t size{};
    if (info && cupsGetDestMediaDefault(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
        size.width > 0 && size.length > 0) {
        paper = PaperSize{size.width / 100.0, size.length / 100.0, size.left / 100.0,
                          size.top / 100.0,   size.right / 100.0,  size.bottom / 100.0};
        found = true;
    } else {
        // A queue without a media list (a raw queue) still names its default sheet.
        const char* media = cupsGetOption("media", dest->num_options, dest->options);
        found = PaperByName(media, paper);
        if (!found && info) {
            ipp_attribute_t* a = cupsFindDestDefault(http, dest, info, "media");
            found = a && PaperByName(ippGetString(a, 0, nullptr), paper);
        }
    }
    dpi = DEFAULT_DPI;
    if (info) {
        if (ipp_attribute_t* r = cupsFindDestDefault(http, dest, info, "printer-resolution")) {
            ipp_res_t units;
            int y = 0;
            int x = ippGetResolution(r, 0, &y, &units);
            // The limits below are in dots per inch, so the conversion comes first: 118 per
            // centimetre gives 299.72, rounded to 300. A value outside 72 to 2400 leaves the
            // default in force.
            if (units == IPP_RES_PER_CM) y = int(y * 2.54 + 0.5);
            if (x > 0 && y >= 72 && y <= 2400) dpi = y;
        }
    }
    return found;
}

} // namespace

// The connection is only borrowed and stays open; the destination and its details are freed here.
bool CupsDestinationPaper(http_t* http, const std::string& destination, PaperSize& paper,
                          int32_t& dpi) {
    cups_dest_t* dest = cupsGetNamedDest(http, destination.c_str(), nullptr);
    if (!dest) return false;
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    bool found = PaperOf(http, dest, info, paper, dpi);
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    return found;
}

std::unique_ptr<PageDevice> CupsPdfDeviceFactory::CreateDC(const std::string& printerName) {
    if (printerName.empty()) return nullptr;
    http_t* http = Connect();
    if (!http) return nullptr;
    cups_dest_t* dest = cupsGetNamedDest(http, printerName.c_str(), nullptr);
    if (!dest) {
        httpClose(http);
        return nullptr;
    }
    cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
    bool pdf = AcceptsPdf(http, dest, info);
    PaperSize paper;
    int32_t dpi = DEFAULT_DPI;
    // A destination that names no usable sheet still gets a device, with the locale's paper and
    // the resolution PaperOf has set.
    if (pdf && !PaperOf(http, dest, info, paper, dpi)) paper = PaperSize::FromLocale();
    if (info) cupsFreeDestInfo(info);
    cupsFreeDests(1, dest);
    if (!pdf) {
        httpClose(http);
        // A queue that does not take PDF goes to the fallback factory, if there is one. This
        // connection is closed first, as only the PDF sink would use it.
        return fallback_ ? fallback_->CreateDC(printerName) : nullptr;
    }
    // The sink now owns the connection and closes it, so this path has no httpClose. Its first
    // Open creates the job over the same connection.
    return std::make_unique<PdfPageDevice>(
        caches_, std::make_unique<CupsPdfSink>(printerName, http), paper, dpi);
}

} // namespace lpd
