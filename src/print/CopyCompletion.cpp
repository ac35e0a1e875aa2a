#include "print/CopyCompletion.h"

#include "spool/ControlFile.h"
#include "spool/CopyRecord.h"

namespace lpd {

CopyCompletion::CopyCompletion(std::string controlPath)
    : controlPath_(std::move(controlPath)), line_(FirstPrintLineOffset(controlPath_)) {}

NamingHook CopyCompletion::Hook() {
    return [this](const OutputDocument& document) {
        // A failed write leaves no record; one written at another place is removed.
        CopyRecordPlace place = WriteCopyRecord(controlPath_, line_, document);
        if (place != recorded_ && recorded_ == CopyRecordPlace::File)
            RemoveCopyRecord(controlPath_, recorded_);
        recorded_ = place;
    };
}

void CopyCompletion::MarkDone() {
    if (line_ < 0 || !MarkPrintLineDoneAt(controlPath_, line_))
        MarkFirstPrintLineDone(controlPath_);
    if (recorded_ != CopyRecordPlace::None) RemoveCopyRecord(controlPath_, recorded_);
}

void CopyCompletion::NotDone() {
    if (recorded_ != CopyRecordPlace::None) RemoveCopyRecord(controlPath_, recorded_);
    recorded_ = CopyRecordPlace::None;
}

} // namespace lpd
