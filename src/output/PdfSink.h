// Where the PDF writer's document goes: a file that takes its name when complete (the
// built-in printer), or a print job that takes the bytes as they come (CupsPdfDevice).
// The writer opens the sink at StartDoc, writes to it as pages end and closes it at
// EndDoc; a document that is abandoned (AbortDoc) or fails is discarded without trace.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "os/PrintSpooler.h"
#include "output/OutputFile.h"

namespace lpd {

class PdfSink {
  public:
    virtual ~PdfSink() = default;
    // Begins a document; false when it cannot be begun (nothing is written then).
    virtual bool Open(const std::string& documentName) = 0;
    // Appends bytes; false when they could not all be taken (the document has failed).
    virtual bool Write(const char* bytes, std::size_t count) = 0;
    // True when each page is to be handed over as soon as it ends (a print job that
    // prints while the rest is written); false lets the writer gather larger blocks.
    virtual bool PageByPage() const { return false; }
    // The document is whole. False when it could not be completed; it is then gone.
    // `naming` is for sinks whose documents are files (OutputFile::Commit).
    virtual bool Close(const NamingHook& naming) = 0;
    // Drops the open document: nothing of it is kept or printed.
    virtual void Discard() = 0;
    // Where the document went (a file's name), empty when it is no file.
    virtual std::string Path() const { return {}; }
    // True when the documents are files.
    virtual bool IsFile() const { return false; }
};

// A file per document, named by `namer` from the document name; the file is created
// anew under a hidden name and takes its name only once complete (OutputFile). When
// the name is taken by the time the document ends, the namer is asked again.
class FilePdfSink : public PdfSink {
  public:
    using FileNamer = std::function<std::string(const std::string& documentName)>;
    explicit FilePdfSink(FileNamer namer) : namer_(std::move(namer)) {}

    bool Open(const std::string& documentName) override;
    bool Write(const char* bytes, std::size_t count) override { return file_.Write(bytes, count); }
    bool Close(const NamingHook& naming) override;
    void Discard() override {
        file_.Discard();
        path_.clear();
    }
    std::string Path() const override { return path_; }
    bool IsFile() const override { return true; }

  private:
    FileNamer namer_;
    OutputFile file_;
    std::string title_;
    std::string path_;
};

} // namespace lpd
