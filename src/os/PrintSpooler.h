// The print spooler seen by the raw print path: named printers and raw documents.
// CupsSpooler is the real one; RecordingSpooler (tests) keeps every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lpd {

// A finished document of a printer whose documents are files (the built-in printer),
// just before it takes its final name: the name, and the file's inode number and size,
// which the file keeps under that name. Told again for each new name when the first
// one has been taken in the meantime.
struct OutputDocument {
    std::string path;
    uint64_t inode = 0;
    uint64_t size = 0;
};
using NamingHook = std::function<void(const OutputDocument&)>;

// Formats of a document passed to the printer as it is (IPP document-format names).
// Raw bytes reach the printer unfiltered; a PDF or PostScript document goes through
// the printer's own filters, as a document printed from a program would.
constexpr const char* DOCUMENT_FORMAT_RAW = "application/vnd.cups-raw";
constexpr const char* DOCUMENT_FORMAT_PDF = "application/pdf";
constexpr const char* DOCUMENT_FORMAT_POSTSCRIPT = "application/postscript";

// One open raw document on one printer (OpenPrinter .. ClosePrinter).
class RawPrinterHandle {
  public:
    virtual ~RawPrinterHandle() = default;
    // StartDocPrinter with data type "RAW"; false when the printer refuses raw data.
    virtual bool StartDocPrinter(const std::string& documentName) = 0;
    // StartDocPrinter for a document of the given format (one of DOCUMENT_FORMAT_*):
    // the bytes written are that document. False when the printer refuses it. A printer
    // that knows no formats takes only raw documents.
    virtual bool StartDocument(const std::string& documentName, const std::string& format) {
        return format == DOCUMENT_FORMAT_RAW && StartDocPrinter(documentName);
    }
    virtual bool StartPagePrinter() = 0;
    // WritePrinter: returns the count taken; a write is good only when all were taken.
    virtual std::size_t WritePrinter(const void* bytes, std::size_t count) = 0;
    virtual bool EndPagePrinter() = 0;
    virtual bool EndDocPrinter() = 0;
    // Called from EndDocPrinter before the document takes its final name, by printers
    // whose documents are files; other printers never call it.
    virtual void SetNamingHook(NamingHook) {}
    // True when the documents are files (the built-in printer): one whose EndDocPrinter
    // failed left nothing behind, neither a file nor anything printed.
    virtual bool DocumentsAreFiles() const { return false; }
    // ClosePrinter happens when the handle is destroyed.
};

enum class Orientation { Portrait = 1, Landscape = 2 };

class PrintSpooler {
  public:
    virtual ~PrintSpooler() = default;
    // EnumPrinters: local printer names in the spooler's order; with defaultFirst the
    // default printer comes first.
    virtual std::vector<std::string> EnumPrinters(bool defaultFirst) = 0;
    // OpenPrinter: a handle, or null when the printer does not exist.
    virtual std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) = 0;
    // DocumentProperties: the printer's current default orientation.
    virtual Orientation DefaultOrientation(const std::string& name) = 0;
};

} // namespace lpd
