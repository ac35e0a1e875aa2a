// EBCDIC mapping files: the text files that say which ASCII byte each EBCDIC byte
// prints as, loaded into the server's EBCDIC-to-ASCII table and edited as two lists.
//
// File format, one entry per line:
//   "# ..."      a comment (the files this program writes start "# TN5250 ebcdic mapping file")
//   "c1 41"      EBCDIC code and ASCII code, both hexadecimal (written as "%2.2x %2.2x")
//   "c1 A"       EBCDIC code in hexadecimal and the ASCII character itself
// The fifth character of a line decides: above the blank means two hexadecimal numbers,
// anything else (the line end, a blank) means the character form. So "c1 a" maps 0xC1 to
// the letter a, not to 0x0A. Entries apply only when both codes lie in 0..255.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/Parsed.h"

namespace lpd {

class MessageSink;

// Index: EBCDIC byte; value: ASCII byte (only the low 8 bits are used).
using EbcdicTable = std::array<int32_t, 256>;

constexpr std::size_t EBCDIC_LINE_MAX = 79;      // longest line a mapping file is read by
constexpr int EBCDIC_EDIT_ENTRIES = 256;         // entries the editor takes from a file
constexpr std::size_t EBCDIC_EDIT_LINE_MAX = 59; // the editor skips longer lines
constexpr int32_t EBCDIC_NO_ENTRY = -1;          // empty place of an edit list
// A mapping file larger than this is not read: 256 entry lines take a few kilobytes, so
// this leaves room for comments many times over.
constexpr std::size_t EBCDIC_FILE_MAX = 1024 * 1024;
extern const char* const EBCDIC_FILE_COMMENT; // "# TN5250 ebcdic mapping file"

// The table as the server starts with it: every EBCDIC byte prints as a blank.
EbcdicTable BlankEbcdicTable();

// One entry line of a mapping file whose codes both lie in 0..255.
struct EbcdicMapEntry {
    uint8_t ebcdic = 0;
    uint8_t ascii = 0;
    // The editor takes it too: it starts with a code (not a blank, a control character
    // or a byte of 0x80 or above) and is at most 59 characters long.
    bool editable = false;
};

// A mapping file as read: its entries in file order (malformed lines and out-of-range
// codes left out) and its comment lines ("#..."), whole and in file order, without their
// line ends.
struct EbcdicMap {
    std::vector<EbcdicMapEntry> entries;
    std::vector<std::string> comments;
};

// Mapping file text. An entry line is read by its first 79 bytes up to a NUL (the rest
// of a longer line is passed over, so that the tail of a long comment is never read as an
// entry), in the form its fifth character selects. Any bytes parse.
EbcdicMap ParseEbcdicMap(std::string_view text);

// The mapping file at `path`: Unreadable when it cannot be opened, TooLarge when it is
// larger than EBCDIC_FILE_MAX.
Parsed<EbcdicMap> ReadEbcdicMap(const std::string& path);

// The entries set into `table` in file order: codes the file does not name keep their
// values; a later line for the same code wins.
void ApplyEbcdicMap(const EbcdicMap& map, EbcdicTable& table);

// Reads the mapping file into `table` (ReadEbcdicMap, ApplyEbcdicMap); the table is not
// cleared first. False when the file cannot be opened (or is too large to be read).
bool LoadEbcdicMap(const std::string& path, EbcdicTable& table);

// The two parallel lists the editor works on: EBCDIC codes and their ASCII codes in file
// order, EBCDIC_NO_ENTRY in every empty place; a -1 always follows the last entry.
struct EbcdicEditLists {
    std::array<int32_t, EBCDIC_EDIT_ENTRIES + 1> values;
    std::array<int32_t, EBCDIC_EDIT_ENTRIES + 1> mappings;
    // The file's comment lines: the editor does not show them, and saving writes them back.
    std::vector<std::string> comments;
    EbcdicEditLists() {
        values.fill(EBCDIC_NO_ENTRY);
        mappings.fill(EBCDIC_NO_ENTRY);
    }
    int Count() const; // entries before the first -1
};

// The editor's lists of a mapping file: its first 256 editable entries, and all of its
// comment lines (also those after the 256th entry).
EbcdicEditLists EbcdicEditListsOf(const EbcdicMap& map);

// The file the editor saves: the comment line "# TN5250 ebcdic mapping file" (unless the
// file's own comments begin with it), the file's comment lines, and one "%2.2x %2.2x" line
// per entry in list order, up to the first -1 (at most 256).
std::string FormatEbcdicMap(const EbcdicEditLists& lists);

// Replaces the file by FormatEbcdicMap's text. The old file stays as it was unless the new
// one was written whole. False when it could not be written.
bool WriteEbcdicMapFile(const std::string& path, const EbcdicEditLists& lists);

// The editor dialog: edits the lists in place; true when it ended with "Save to File".
using EbcdicEditorRun = std::function<bool(EbcdicEditLists&)>;

// The Settings command "&EBCDIC Translation...": reads the file named by `ebcdicName`
// into the lists, runs the editor on them and, on "Save to File", writes the file and
// loads it into `table`. A file that cannot be read or written gives the operator the
// warning IDS_NO_EBCDIC_FILE. Returns true when the file was saved.
bool EditEbcdicMap(const std::string& ebcdicName, EbcdicTable& table, const EbcdicEditorRun& editor,
                   MessageSink& messages);

} // namespace lpd
