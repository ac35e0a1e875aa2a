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

namespace lpd {

constexpr int CONTROL_ENTRIES = 40;       // print and unlink entries kept (then wrap to 0)
constexpr std::size_t CONTROL_PIECE = 198; // a longer line is read as pieces of this size

struct ControlFileInfo {
    std::array<std::string, CONTROL_ENTRIES> printFiles{};
    std::array<std::string, CONTROL_ENTRIES> unlinkFiles{};
    std::string sourceName; // N
    std::string userName;   // P
    std::string jobName;    // J
    std::string className;  // C
    std::string hostName;   // H
    int32_t jobNumber = 0;  // digits 5..7 of the last print line
    int32_t copies = 0;     // number of print lines
    int64_t controlTime = 0; // creation time of the file; 0 when unknown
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

// Reads the file into `info` (which is reset first). True when it could be read and
// holds at least one print line. A U line counts only when it names a data file of the
// control file's own job (the same name from the fourth character on: "cfA123host"
// may unlink "dfA123host" and "dfB123host", nothing else).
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
