// The print engine's busy mark: set from the start to the end of every document, raw or
// formatted, job or test page. While it is set no other document is started, so a start
// check that runs inside a message box of a print path returns at once.
#pragma once

#include <memory>

#include "output/PageDevice.h"

namespace lpd {

struct PrintContext {
    std::unique_ptr<PageDevice> device; // the page device of the formatted document
    bool rawDocument = false;           // a raw document is being fed to the spooler
    bool handedOff = false;             // the print worker is printing a copy
    // The document being printed was dropped rather than ended (its job removed, or the
    // shut-down gave it up): nothing of it counts, so its copy is not done.
    bool dropped = false;

    bool IsSet() const { return device != nullptr || rawDocument || handedOff; }
};

// Marks a raw document busy for its lifetime.
class RawDocumentMark {
  public:
    explicit RawDocumentMark(PrintContext& context) : context_(context) {
        context_.rawDocument = true;
    }
    ~RawDocumentMark() { context_.rawDocument = false; }
    RawDocumentMark(const RawDocumentMark&) = delete;
    RawDocumentMark& operator=(const RawDocumentMark&) = delete;

  private:
    PrintContext& context_;
};

} // namespace lpd
