// The local printers: the system's printers (the CUPS destinations) plus one built-in
// printer, BUILTIN_PRINTER_NAME, that writes every document into a file of its output
// folder: PDF pages from the page path, the bytes themselves (.prn) from the raw path,
// and PDF and PostScript documents passed on as they are (.pdf, .ps).
// So a machine without any printer still prints. One object serves both print paths:
// it is the spooler of the raw path and the device factory of the page path.
//
// A document is written under a hidden name (".<name>.part") and takes its name only
// when it is complete, so the folder never shows a truncated document; the hidden file
// of a document whose writer died (a crash, a kill) is removed when the next
// FilePrinter on that folder is made, at the server's next start.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "output/PdfPageDevice.h"

namespace lpd {

// A name no CUPS queue is likely to have (CUPS queue names cannot hold blanks).
constexpr const char* BUILTIN_PRINTER_NAME = "LPD PDF Output";

// The default output folder: LPD-Output in the user's documents folder
// (XDG_DOCUMENTS_DIR, normally ~/Documents).
std::string DefaultOutputFolder();

// Why `folder` cannot become the output folder of a running server, in a few words
// ("it is not a full path", "it is not a folder", "it cannot be made", or the system's
// reason it cannot be written), or empty when it can. The folder is made now, as the
// printer would make it for its first document, so that a folder it cannot use is said
// when the setting changes (a dialog, a reload) and not at the next job.
std::string OutputFolderProblem(const std::string& folder);

// The documents a printer has completed as files, each counted as it has taken its final
// name: a copy that notes the count before it prints knows afterwards whether it wrote a
// file, and which. Added to by the printing thread, read by any.
class WrittenDocuments {
  public:
    void Add(const std::string& path);
    uint64_t Count() const;
    // The name of the last document completed; empty before the first.
    std::string Last() const;

  private:
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    std::string last_;
};

class FilePrinter : public PrintSpooler, public PageDeviceFactory {
  public:
    // caches: the PDF devices' faces, code pages and font programs; folder: where
    // documents go (created on first use); systemSpooler and systemPages: the system's
    // printers for raw and page output, or null for the built-in one only.
    FilePrinter(OutputCaches& caches, std::string folder, PrintSpooler* systemSpooler,
                PageDeviceFactory* systemPages, PaperSize paper = PaperSize::FromLocale());
    // The same with caches of its own (a printer made for one use: a command, a tool).
    FilePrinter(std::string folder, PrintSpooler* systemSpooler, PageDeviceFactory* systemPages,
                PaperSize paper = PaperSize::FromLocale());
    ~FilePrinter() override;

    // The system's printers (their default first when asked), then the built-in one.
    std::vector<std::string> EnumPrinters(bool defaultFirst) override;
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override;
    Orientation DefaultOrientation(const std::string& name) override;
    std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) override;

    std::string Folder() const;
    // Documents started from now on go into `folder` (a dialog changed the setting).
    void SetFolder(std::string folder);
    // The documents this printer has completed.
    WrittenDocuments& Written() const { return written_; }
    // Removes the hidden files of documents whose writer has died; returns how many.
    int RemoveAbandonedDocuments() const;
    // A new file name in the folder for a document: "YYYYMMDD-HHMMSS name.ext", the name
    // reduced to characters safe in a file name; "-2", "-3"... when taken (also by a
    // document still being written under its hidden name). Creates the
    // folder. Empty when the folder cannot be created.
    std::string NewOutputPath(const std::string& documentName, const char* extension) const;

  private:
    std::unique_ptr<OutputCaches> ownCaches_;
    OutputCaches& caches_;
    mutable std::mutex folderMutex_; // the folder is read by the printing thread
    std::string folder_;
    mutable WrittenDocuments written_;
    PrintSpooler* system_;
    PageDeviceFactory* systemPages_;
    PaperSize paper_;
};

} // namespace lpd
