// RFC 1179 control files: parsing, marking printed lines done.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "os/Parsed.h"

namespace lpd {

constexpr int CONTROL_ENTRIES = 40;        // print and unlink entries kept (then wrap to 0)
constexpr std::size_t CONTROL_PIECE = 198; // a longer line is read as pieces of this size
// The largest control file taken from a client or read from the spool. Clients send a
// few hundred bytes (one line per copy of each data file, a U and an N line per file):
// 256 KiB holds over 10,000 print lines, and parses in a millisecond at most.
constexpr int64_t CONTROL_FILE_MAX = 256 * 1024;

// A print line that names a data file of the control file's own job, printed or not.
// Eight bytes, as a file of the limit holds tens of thousands of them.
struct ControlPrintLine {
    int64_t offset : 56; // where the line starts in the file
    uint64_t file : 7;   // its data file: an index into ControlFileInfo::dataFiles
    uint64_t done : 1;   // printed already: '#' in place of its letter
};
static_assert(sizeof(ControlPrintLine) == 8);

struct ControlFileInfo {
    std::array<std::string, CONTROL_ENTRIES> printFiles{};
    std::array<std::string, CONTROL_ENTRIES> unlinkFiles{};
    std::string sourceName;  // N
    std::string userName;    // P
    std::string jobName;     // J
    std::string className;   // C
    std::string hostName;    // H
    int32_t jobNumber = 0;   // digits 5..7 of the last print line
    int32_t copies = 0;      // number of print lines
    int64_t controlTime = 0; // creation time of the file; 0 when unknown
    // Print lines that name no data file of this job (the queue's config or status file,
    // another job's file, a path): skipped. How many, and the first CONTROL_ENTRIES names.
    int32_t skippedPrintLines = 0;
    std::vector<std::string> skippedPrintFiles;
    // Listed only when asked for (PrintLineList::Listed), without the limit of
    // CONTROL_ENTRIES: every print line of the job's own in file order, those printed
    // already included (one per copy), and the job's data files that any line names (a
    // print line, a printed one, a U line), each once, in the order they are first named
    // (at most 52: the job's key with each letter).
    std::vector<ControlPrintLine> printLines;
    std::vector<std::string> dataFiles;

    // The offset of the first print line not yet done, or -1 when there is none.
    int64_t FirstPrintLine() const;
};

// A control file's name: "cf", a letter and the rest ("cfA123host"; some clients number
// several jobs of one connection cfA..., cfB..., ...).
bool IsControlFileName(const char* name);

// A job file's name as RFC 1179 forms it: `kind` ('c' for a control file, 'd' for a data
// file), "f", a letter, three digits and the host ("cfA123host", "dfB007pc.example").
// The host is at least one byte, none of them white space, a control character or a
// path separator ('/', '\\', ':'). The spool's own files (config, status, the hidden
// names of files still arriving) never have this form.
bool IsJobFileName(std::string_view name, char kind);

// True for the print letters c d f g l n o p r t v.
bool IsPrintLetter(char c);

// True when `operand` names a data file of the job whose control file is `controlName`:
// the same name from the fourth character on ("cfA123host" has "dfA123host" and
// "dfB123host", nothing else). A control file whose name is not of the RFC's form has
// no data files.
bool IsOwnDataFile(std::string_view operand, std::string_view controlName);

// Whether a parse lists the print lines and data files (ControlFileInfo::printLines,
// dataFiles): those who mark lines or look for data files ask for them, the listings
// that parse every job's file do not pay for them.
enum class PrintLineList : uint8_t { Omitted, Listed };

// Control file text, as if read from a file named `controlName`, in time proportional to
// its length whatever its size. Print lines and U lines count only when they name a data
// file of the control file's own job (IsOwnDataFile); other print lines are counted in
// `skippedPrintLines`. NoPrintLine (with everything else the text gave) when it holds no
// print line to print; `controlTime` stays 0.
Parsed<ControlFileInfo> ParseControlText(std::string_view text, std::string_view controlName,
                                         PrintLineList list = PrintLineList::Omitted);

// The control file at `path` read and parsed; its modification time in `controlTime`
// when it parses. Unreadable when it cannot be opened, TooLarge (and nothing of it read)
// when it is larger than CONTROL_FILE_MAX.
Parsed<ControlFileInfo> ReadControlFile(const std::string& path,
                                        PrintLineList list = PrintLineList::Omitted);

// ReadControlFile into `info`: true when the file could be read and holds at least one
// print line. `info` holds what the file gave either way (the empty record when it could
// not be read).
bool ParseControlFile(const std::string& path, ControlFileInfo& info);

// Replaces the letter of the first print line by '#', in place.
void MarkFirstPrintLineDone(const std::string& path);

// The byte offset of the first print line not yet done (the one MarkFirstPrintLineDone
// would mark), or -1 when there is none or the file cannot be read.
long FirstPrintLineOffset(const std::string& path);
// Marks the print line that starts at byte `offset` done, in place, unless it is done
// already. False when no print line (done or not) starts there.
bool MarkPrintLineDoneAt(const std::string& path, long offset);

// Parses of control files kept while the files are unchanged, for queue listings, which
// read every control file of a queue on every request. A file counts as unchanged while
// its inode, size and modification time are: one stat instead of a parse. File times
// advance in coarse steps, so a parse is trusted only for a file that had been left
// alone for a moment before it was read; one written just then is parsed again.
class ControlFileCache {
  public:
    // The file's parse, or null when it does not parse (as ParseControlFile's false).
    const ControlFileInfo* Parse(const std::string& path);

    struct Listed {
        const std::string* name;     // the control file's name in the directory
        const ControlFileInfo* info; // its parse, or null when it does not parse
    };
    // The control files of a directory, in name order. The names are read again only
    // when the directory has changed (its modification time, settled as above), and each
    // file costs one stat relative to the open directory. False when the directory
    // cannot be opened. The result is valid until the next call.
    bool ListControlFiles(const std::string& dir, std::vector<Listed>& out);

  private:
    static constexpr std::size_t MAX_ENTRIES = 4096; // then the cache starts afresh
    struct Entry {
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool settled = false; // modified well before the parse
        bool parsed = false;
        ControlFileInfo info;
    };
    struct DirectoryEntry {
        ino_t inode = 0;
        timespec modified{};
        bool settled = false;
        std::vector<std::string> names; // control file names, sorted
    };
    const ControlFileInfo* Check(const std::string& path, const struct ::stat& st);

    std::unordered_map<std::string, Entry> entries_;
    std::unordered_map<std::string, DirectoryEntry> directories_;
};

} // namespace lpd
