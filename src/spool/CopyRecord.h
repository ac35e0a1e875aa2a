// The record of a copy whose document is taking its final name on a printer whose
// documents are files (the built-in printer). It is what makes such a copy print exactly
// once across a crash: the print path writes the record before the document takes its
// name, marks the copy's print line done once it has it, then removes the record. A crash
// anywhere in between leaves the record, and the start-up scan settles it: the document
// is there under the recorded name, so the copy printed and its line is marked done; or
// it is not, so the copy prints again (its hidden part-file goes as any other leftover).
//
// The record of control file "cfA001host" is kept as the attribute "user.lpd.copy" of
// the control file itself, set in one step, so it is always whole and goes with the job's
// files; creating and removing a file per copy is what costs most on some file systems.
// The attribute is a few binary numbers and the document's path, in at most 64 bytes
// where it can be: a longer value takes a disk block of its own on ext4, allocated and
// freed for every copy. Where the whole path makes it longer, the record names the
// document's folder through an attribute of the queue directory ("user.lpd.folder."
// and a key of 8 hex digits, set and synced once per folder) and holds only the
// document's name in it; the start-up scan removes those attributes once every record is
// settled. Where attributes cannot be set, the record is the file
// ".output.cfA001host" in the same queue directory, in text, written as
// ".output-new.cfA001host" and renamed. None of these names is ever a job file's or a job
// file's hidden name. Records in text, as earlier versions also wrote them as the
// attribute, are read in either place.
#pragma once

#include <string>
#include <vector>

#include "os/Parsed.h"
#include "os/PrintSpooler.h"

namespace lpd {

struct CopyRecord {
    long lineOffset = -1;      // where the copy's print line starts in the control file
    uint64_t controlInode = 0; // the control file the line belongs to
    OutputDocument document;   // the name the document takes, and its inode and size
};

// The record's path for a control file's path (same directory).
std::string CopyRecordPath(const std::string& controlPath);

// Where a record was written.
enum class CopyRecordPlace { None, Attribute, File };

// Writes (or replaces) the record for the print line at `lineOffset` of `controlPath`,
// whose document is about to take `document`'s name: as the control file's attribute,
// or where it has none, as the record file. None when it could not be written whole;
// then no record of the job is left (an older one is removed), and a crash before the
// line is marked prints the copy again.
CopyRecordPlace WriteCopyRecord(const std::string& controlPath, long lineOffset,
                                const OutputDocument& document);
// Each form alone; false when it could not be written.
bool WriteCopyRecordAttribute(const std::string& controlPath, long lineOffset,
                              const OutputDocument& document);
bool WriteCopyRecordFile(const std::string& controlPath, long lineOffset,
                         const OutputDocument& document);
// Reads a record file: Unreadable when there is none, TooLarge or Malformed when it is not
// one whole record.
Parsed<CopyRecord> ReadCopyRecord(const std::string& recordPath);
// Reads the control file's attribute record, with the same errors.
Parsed<CopyRecord> ReadCopyRecordAttribute(const std::string& controlPath);
// Removes the record of `controlPath`'s job written at `place`.
void RemoveCopyRecord(const std::string& controlPath, CopyRecordPlace place);

// At start-up, before the clean-up: settles every record in a queue directory (the
// control files' attributes and the record files). The copy
// whose document is under the recorded name, with the recorded inode and size, has its
// print line marked done (if it is not already); every record, every half-written
// one, and then every folder attribute of the directory, is removed. Only names of the record's
// form for a job's control file name are touched. Returns the names of the control files whose copy
// was found printed, in name order.
std::vector<std::string> RecoverCopyRecords(const std::string& dir);

} // namespace lpd
