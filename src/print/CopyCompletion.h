// The end of one copy: its print line is marked done once its document is ended. On a
// printer whose documents are files (the built-in printer), the document takes its final
// name in EndDoc; just before that, the naming hook writes the copy's record
// (CopyRecord.h), and after the mark the record is removed. So a crash at any moment
// leaves either the copy not done and no document of it, or its document and a record
// from which the start-up scan marks the copy done: every copy prints exactly once.
// Other printers never call the hook: there a crash between the end of the document and
// the mark prints the copy again after the restart (twice rather than never).
#pragma once

#include <string>

#include "os/PrintSpooler.h"
#include "spool/CopyRecord.h"

namespace lpd {

class CopyCompletion {
  public:
    // The copy is the first print line of `controlPath` not yet done.
    explicit CopyCompletion(std::string controlPath);
    CopyCompletion(const CopyCompletion&) = delete;
    CopyCompletion& operator=(const CopyCompletion&) = delete;

    // For the printer's SetNamingHook; valid while this object lives.
    NamingHook Hook();
    // The copy is done: its line is marked, then its record (if any) removed.
    void MarkDone();
    // The copy's document could not be completed on a printer whose documents are files:
    // nothing of it exists, so the copy is not done; its record (if any) is removed.
    void NotDone();

  private:
    std::string controlPath_;
    long line_;
    CopyRecordPlace recorded_ = CopyRecordPlace::None;
};

} // namespace lpd
