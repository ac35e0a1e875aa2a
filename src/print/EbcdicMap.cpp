// EBCDIC mapping files: one parse of the file's bytes, applied to the table or taken
// into the editor's lists, and the editor's lists written back.
#include "print/EbcdicMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/AtomicFile.h"
#include "os/FileText.h"
#include "os/MessageSink.h"
#include "spool/Strings.h"

namespace lpd {

const char* const EBCDIC_FILE_COMMENT = "# TN5250 ebcdic mapping file";

EbcdicTable BlankEbcdicTable() {
    EbcdicTable t;
    t.fill(32);
    return t;
}

int EbcdicEditLists::Count() const {
    int n = 0;
    while (n < EBCDIC_EDIT_ENTRIES && values[std::size_t(n)] >= 0)
        ++n;
    return n;
}

namespace {

bool IsScanSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// scanf's "%x": optional white space, sign and 0x prefix, then hexadecimal digits.
// Values beyond the range of long saturate (and so fall outside 0..255).
bool ReadHex(const char*& p, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(p, &end, 16);
    if (end == p) return false;
    p = end;
    return true;
}

// One entry line (a C string of at most EBCDIC_LINE_MAX bytes) in the form its fifth
// character selects. True when both codes could be read; the caller checks their range.
bool ParseMapLine(const char* line, std::size_t length, long& ebcdic, long& ascii) {
    const char* p = line;
    const auto fifth = length >= 5 ? static_cast<unsigned char>(line[4]) : 0;
    if (fifth > 0x20 && fifth <= 0x7F) {
        const char* q = p;
        if (ReadHex(q, ebcdic) && ReadHex(q, ascii)) return true;
    }
    if (!ReadHex(p, ebcdic)) return false;
    while (*p && IsScanSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (!*p) return false;
    ascii = static_cast<unsigned char>(*p);
    return true;
}

bool InByteRange(long v) {
    return v >= 0 && v <= 255;
}

} // namespace

EbcdicMap ParseEbcdicMap(std::string_view text) {
    EbcdicMap map;
    char piece[EBCDIC_LINE_MAX + 1];
    for (std::size_t at = 0; at < text.size();) {
        // The next line, its line feed included.
        const char* begin = text.data() + at;
        const void* lf = std::memchr(begin, '\n', text.size() - at);
        const std::size_t length =
            lf ? std::size_t(static_cast<const char*>(lf) - begin) + 1 : text.size() - at;
        std::string_view line(begin, length);
        at += length;
        if (line[0] == '#') {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.remove_suffix(1);
            map.comments.emplace_back(line);
            continue;
        }
        // Its first 79 bytes, up to a NUL, as a C string.
        std::size_t n = std::min(length, EBCDIC_LINE_MAX);
        if (const void* nul = std::memchr(begin, '\0', n))
            n = std::size_t(static_cast<const char*>(nul) - begin);
        if (n < 4) continue;
        std::memcpy(piece, begin, n);
        piece[n] = '\0';
        long ebcdic = 0, ascii = 0;
        if (!ParseMapLine(piece, n, ebcdic, ascii) || !InByteRange(ebcdic) || !InByteRange(ascii))
            continue;
        const auto first = static_cast<unsigned char>(piece[0]);
        const bool editable =
            n <= EBCDIC_EDIT_LINE_MAX && first > 0x20 && first != 0x7F && first < 0x80;
        map.entries.push_back({uint8_t(ebcdic), uint8_t(ascii), editable});
    }
    return map;
}

Parsed<EbcdicMap> ReadEbcdicMap(const std::string& path) {
    Parsed<std::string> text = ReadFileText(path, EBCDIC_FILE_MAX);
    if (!text) return {text.error, text.at};
    return ParseEbcdicMap(*text);
}

void ApplyEbcdicMap(const EbcdicMap& map, EbcdicTable& table) {
    for (const EbcdicMapEntry& e : map.entries)
        table[e.ebcdic] = e.ascii;
}

bool LoadEbcdicMap(const std::string& path, EbcdicTable& table) {
    Parsed<EbcdicMap> map = ReadEbcdicMap(path);
    if (map) ApplyEbcdicMap(*map, table);
    return bool(map);
}

EbcdicEditLists EbcdicEditListsOf(const EbcdicMap& map) {
    EbcdicEditLists lists;
    lists.comments = map.comments;
    std::size_t n = 0;
    for (const EbcdicMapEntry& e : map.entries) {
        if (n >= std::size_t(EBCDIC_EDIT_ENTRIES)) break;
        if (!e.editable) continue;
        lists.values[n] = e.ebcdic;
        lists.mappings[n] = e.ascii;
        ++n;
    }
    return lists;
}

std::string FormatEbcdicMap(const EbcdicEditLists& lists) {
    std::string text;
    if (lists.comments.empty() || lists.comments.front() != EBCDIC_FILE_COMMENT) {
        text += EBCDIC_FILE_COMMENT;
        text += '\n';
    }
    for (const std::string& comment : lists.comments) {
        text += comment;
        text += '\n';
    }
    const int count = lists.Count();
    for (int i = 0; i < count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%2.2x %2.2x\n", unsigned(lists.values[std::size_t(i)]),
                      unsigned(lists.mappings[std::size_t(i)]));
        text += line;
    }
    return text;
}

bool WriteEbcdicMapFile(const std::string& path, const EbcdicEditLists& lists) {
    // Written as a new file beside the old one and renamed over it, as a queue's
    // configuration is saved: a full disk or a failed write leaves the old mapping whole.
    // Saved as an editor saves a user's file, and synced: the operator saves an edit by
    // hand, once, and expects it to outlast a power cut.
    return WriteFileAtomically(path, FormatEbcdicMap(lists), FileSync::PowerLoss,
                               {.userFile = true});
}

bool EditEbcdicMap(const std::string& ebcdicName, EbcdicTable& table, const EbcdicEditorRun& editor,
                   MessageSink& messages) {
    Parsed<EbcdicMap> map = ReadEbcdicMap(ebcdicName);
    if (!map) {
        messages.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
        return false;
    }
    EbcdicEditLists lists = EbcdicEditListsOf(*map);
    if (!editor || !editor(lists)) return false;
    if (!WriteEbcdicMapFile(ebcdicName, lists)) {
        messages.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
        return false;
    }
    LoadEbcdicMap(ebcdicName, table);
    return true;
}

} // namespace lpd
