// Raw documents through libcups: cupsCreateJob, cupsStartDocument with
// CUPS_FORMAT_RAW (or the document's own format, application/pdf or
// application/postscript), cupsWriteRequestData per write, cupsFinishDocument at the end.
#include "output/CupsSpooler.h"

#include <cups/cups.h>

#include <cstring>

namespace lpd {

namespace {

// The format a document of `format` goes to the queue as, or empty when the queue
// takes it in no form. CUPS decides on the data only after the whole document has
// arrived, so the queue's document-format-supported is asked first, as StartDocPrinter
// must answer at once. Raw documents need the raw format or application/octet-stream; a
// PDF or PostScript document goes as itself where the queue has filters for it, else as
// raw bytes where the queue takes those (the printer then gets the file as it is).
std::string FormatToSend(http_t* http, const std::string& name, const std::string& format) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const attrs[] = {"document-format-supported"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  attrs);
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (!response) return {};
    bool raw = false;
    bool asItself = false;
    if (ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t* a =
            ippFindAttribute(response, "document-format-supported", IPP_TAG_MIMETYPE);
        if (!a) raw = asItself = true; // a server that does not say: let the job decide
        for (int i = 0; a && i < ippGetCount(a); ++i) {
            const char* f = ippGetString(a, i, nullptr);
            if (!f) continue;
            if (!std::strcmp(f, CUPS_FORMAT_RAW) || !std::strcmp(f, "application/octet-stream"))
                raw = true;
            if (format == f) asItself = true;
        }
    }
    ippDelete(response);
    if (format != CUPS_FORMAT_RAW && asItself) return format;
    return raw ? std::string(CUPS_FORMAT_RAW) : std::string();
}

class CupsRawHandle : public RawPrinterHandle {
  public:
    CupsRawHandle(http_t* http, std::string name) : http_(http), name_(std::move(name)) {}
    ~CupsRawHandle() override {
        if (writing_) {
            // Closed in the middle of a document: the job is dropped, not printed half.
            httpClose(http_);
            http_ = nullptr;
            cupsCancelJob2(CUPS_HTTP_DEFAULT, name_.c_str(), job_, 0);
        }
        if (http_) httpClose(http_);
    }

    bool StartDocPrinter(const std::string& documentName) override {
        return StartDocument(documentName, DOCUMENT_FORMAT_RAW);
    }

    bool StartDocument(const std::string& documentName, const std::string& format) override {
        if (job_) return false;
        const std::string send = FormatToSend(http_, name_, format);
        if (send.empty()) return false;
        job_ = cupsCreateJob(http_, name_.c_str(), documentName.c_str(), 0, nullptr);
        if (job_ == 0) return false;
        if (cupsStartDocument(http_, name_.c_str(), job_, documentName.c_str(), send.c_str(), 1) !=
            HTTP_STATUS_CONTINUE) {
            cupsCancelJob2(http_, name_.c_str(), job_, 0);
            return false;
        }
        writing_ = true;
        return true;
    }

    bool StartPagePrinter() override { return writing_; }

    // The raw path writes blocks of 4096 bytes; CUPS is fed in larger pieces, since
    // every cupsWriteRequestData call also polls the connection. A piece CUPS refuses
    // fails the write that sends it (or EndDocPrinter, for the last one).
    std::size_t WritePrinter(const void* bytes, std::size_t count) override {
        if (!writing_ || failed_) return 0;
        if (count == 0) return 0;
        if (buffer_.size() + count > WRITE_PIECE && !Flush()) return 0;
        if (count >= WRITE_PIECE) {
            if (cupsWriteRequestData(http_, static_cast<const char*>(bytes), count) !=
                HTTP_STATUS_CONTINUE) {
                failed_ = true;
                return 0;
            }
            return count;
        }
        buffer_.append(static_cast<const char*>(bytes), count);
        return count;
    }

    bool EndPagePrinter() override { return writing_; }

    bool EndDocPrinter() override {
        if (!writing_) return false;
        bool flushed = Flush();
        writing_ = false;
        bool finished = cupsFinishDocument(http_, name_.c_str()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
        return flushed && finished;
    }

  private:
    static constexpr std::size_t WRITE_PIECE = 256 * 1024;

    bool Flush() {
        if (buffer_.empty()) return !failed_;
        if (cupsWriteRequestData(http_, buffer_.data(), buffer_.size()) != HTTP_STATUS_CONTINUE)
            failed_ = true;
        buffer_.clear();
        return !failed_;
    }

    std::string buffer_;
    http_t* http_;
    std::string name_;
    int job_ = 0;
    bool writing_ = false;
    bool failed_ = false;
};

} // namespace

std::vector<std::string> CupsSpooler::EnumPrinters(bool defaultFirst) {
    cups_dest_t* dests = nullptr;
    int n = cupsGetDests(&dests);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        if (dests[i].instance) continue;
        if (defaultFirst && dests[i].is_default)
            names.insert(names.begin(), dests[i].name);
        else
            names.push_back(dests[i].name);
    }
    cupsFreeDests(n, dests);
    return names;
}

std::string CupsSpooler::DefaultDestination() {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return {};
    std::string name = dest->name ? dest->name : "";
    cupsFreeDests(1, dest);
    return name;
}

std::unique_ptr<RawPrinterHandle> CupsSpooler::OpenPrinter(const std::string& name) {
    if (name.empty()) return nullptr;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    if (!http) return nullptr;
    cups_dest_t* dest = cupsGetNamedDest(http, name.c_str(), nullptr);
    if (!dest) {
        httpClose(http);
        return nullptr;
    }
    cupsFreeDests(1, dest);
    return std::make_unique<CupsRawHandle>(http, name);
}

Orientation CupsSpooler::DefaultOrientation(const std::string& name) {
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!dest) return Orientation::Portrait;
    Orientation o = Orientation::Portrait;
    const char* req = cupsGetOption("orientation-requested", dest->num_options, dest->options);
    if ((req && (!std::strcmp(req, "4") || !std::strcmp(req, "5"))) ||
        cupsGetOption("landscape", dest->num_options, dest->options))
        o = Orientation::Landscape;
    cupsFreeDests(1, dest);
    return o;
}

} // namespace lpd
