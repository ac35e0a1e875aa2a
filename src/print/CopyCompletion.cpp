#include "print/CopyCompletion.h"

#include "spool/ControlFile.h"
#include "spool/CopyRecord.h"

namespace lpd {

CopyCompletion::CopyCompletion(std::string controlPath)
    : controlPath_(std::move(controlPath)), line_(FirstPrintLineOffset(controlPath_)) {}

NamingHook CopyCompletion::Hook() {
    return [this](const OutputDocument& document) {
        recorded_ = true; // a failed write removes the record; MarkDone removes it anyway
        WriteCopyRecord(controlPath_, line_, document);
    };
}

void CopyCompletion::MarkDone() {
    if (line_ < 0 || !MarkPrintLineDoneAt(controlPath_, line_))
        MarkFirstPrintLineDone(controlPath_);
    if (recorded_) RemoveCopyRecord(controlPath_);
}

void CopyCompletion::NotDone() {
    if (recorded_) RemoveCopyRecord(controlPath_);
}

} // namespace lpd
