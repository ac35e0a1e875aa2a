// Page output on CUPS printers with our own PDF writer: each document is one CUPS job
// whose one document is application/pdf, fed page by page as pages end, so the printer
// starts on a long document while the rest is still being laid out. The sheet and its
// printable area are the destination's default media and margins as CUPS gives them.
// Where the writer cannot serve (a destination that takes no PDF), the factory hands
// the printer to another page device factory (QPrinter).
#pragma once

#include <memory>
#include <string>

#include "output/PageDevice.h"
#include "output/PdfPageDevice.h"
#include "output/PdfSink.h"

typedef struct _http_s http_t;

namespace lpd {

// One CUPS job per document: cupsCreateJob and cupsStartDocument at Open,
// cupsWriteRequestData for each page, cupsFinishDocument at Close; Discard cancels it.
class CupsPdfSink : public PdfSink {
  public:
    // `http`: an open connection to the server, owned from now on (null: one is opened).
    CupsPdfSink(std::string destination, http_t* http = nullptr);
    ~CupsPdfSink() override;

    bool Open(const std::string& documentName) override;
    bool Write(const char* bytes, std::size_t count) override;
    bool PageByPage() const override { return true; }
    bool Close(const NamingHook& naming) override;
    void Discard() override;
    // The CUPS job id of the last document, 0 before any.
    int JobId() const { return job_; }

  private:
    std::string destination_;
    http_t* http_ = nullptr;
    int job_ = 0;
    bool writing_ = false;
};

// The sheet a CUPS destination prints on: its default media (cupsGetDestMediaDefault,
// else its media option or media-default by name), with that media's margins; false
// when the destination gives none. Sizes in millimetres.
bool CupsDestinationPaper(http_t* http, const std::string& destination, PaperSize& paper,
                          int32_t& dpi);

class CupsPdfDeviceFactory : public PageDeviceFactory {
  public:
    // caches: the PDF devices' faces, code pages and font programs; fallback: the page
    // devices for destinations that take no PDF (may be null).
    explicit CupsPdfDeviceFactory(OutputCaches& caches, PageDeviceFactory* fallback = nullptr)
        : caches_(caches), fallback_(fallback) {}
    // Null for a name CUPS does not know.
    std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) override;

  private:
    OutputCaches& caches_;
    PageDeviceFactory* fallback_;
};

} // namespace lpd
