// Document files of the PDF writer.
#include "output/PdfSink.h"

namespace lpd {

bool FilePdfSink::Open(const std::string& documentName) {
    title_ = documentName;
    path_ = namer_ ? namer_(documentName) : std::string();
    // Never replace or follow an existing file.
    if (path_.empty() || !file_.Create(path_)) {
        path_.clear();
        return false;
    }
    return true;
}

bool FilePdfSink::Close(const NamingHook& naming) {
    // A name taken meanwhile by another document gives way to a fresh one from the namer.
    if (!file_.Commit([this] { return namer_ ? namer_(title_) : std::string(); }, naming)) {
        Discard();
        return false;
    }
    path_ = file_.Path();
    return true;
}

} // namespace lpd
