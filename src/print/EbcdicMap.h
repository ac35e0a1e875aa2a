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
#include <vector>

namespace lpd {

class MessageSink;

// Index: EBCDIC byte; value: ASCII byte (only the low 8 bits are used).
using EbcdicTable = std::array<int32_t, 256>;

constexpr std::size_t EBCDIC_LINE_MAX = 79;      // longest line a mapping file is read by
constexpr int EBCDIC_EDIT_ENTRIES = 256;         // entries the editor takes from a file
constexpr std::size_t EBCDIC_EDIT_LINE_MAX = 59; // the editor skips longer lines
constexpr int32_t EBCDIC_NO_ENTRY = -1;          // empty place of an edit list
extern const char* const EBCDIC_FILE_COMMENT;    // "# TN5250 ebcdic mapping file"

// The table as the server starts with it: every EBCDIC byte prints as a blank.
EbcdicTable BlankEbcdicTable();

// Reads the mapping file into `table`. The table is not cleared first: codes the file
// does not name keep their values; a later line for the same code wins. Malformed lines,
// comments and out-of-range codes are skipped. False when the file cannot be opened.
bool LoadEbcdicMap(const std::string& path, EbcdicTable& table);

// The two parallel lists the editor works on: EBCDIC codes and their ASCII codes in file
// order, EBCDIC_NO_ENTRY in every empty place; a -1 always follows the last entry.
struct EbcdicEditLists {
    std::array<int32_t, EBCDIC_EDIT_ENTRIES + 1> values;
    std::array<int32_t, EBCDIC_EDIT_ENTRIES + 1> mappings;
    // The file's comment lines ("#..."), whole and in file order, without their line
    // ends: the editor does not show them, and saving writes them back.
    std::vector<std::string> comments;
    EbcdicEditLists() {
        values.fill(EBCDIC_NO_ENTRY);
        mappings.fill(EBCDIC_NO_ENTRY);
    }
    int Count() const; // entries before the first -1
};

// Reads the editor's lists from a mapping file (lists reset first): at most 256 entries;
// lines starting with a blank, a control character, a byte of 0x80 or above or "#" are
// skipped, as are lines of fewer than 4 or more than 59 characters. The comment lines
// (all of them, also those after the 256th entry) are kept in `comments`. False when the
// file cannot be opened.
bool ReadEbcdicEditLists(const std::string& path, EbcdicEditLists& lists);

// Replaces the file by the comment line "# TN5250 ebcdic mapping file" (unless the
// file's own comments begin with it), the file's comment lines, and one "%2.2x %2.2x"
// line per entry in list order, up to the first -1 (at most 256). The old file stays as
// it was unless the new one was written whole. False when it could not be written.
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
