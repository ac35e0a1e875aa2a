// EBCDIC mapping files: loading into the table, reading into the editor's lists,
// writing them back.
#include "print/EbcdicMap.h"

#include <QSaveFile>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads the next line, at most EBCDIC_LINE_MAX bytes of it including its line feed.
// The rest of a longer line is passed over, so that the tail of a long comment is
// never read as an entry. The line ends at a NUL byte, as a C string would. False at
// the end of the file.
bool ReadMapLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = EOF;
    while (line.size() < EBCDIC_LINE_MAX && (c = std::getc(f)) != EOF) {
        line.push_back(char(c));
        if (c == '\n') break;
    }
    if (line.empty()) return false;
    if (line.size() == EBCDIC_LINE_MAX && line.back() != '\n') {
        while ((c = std::getc(f)) != EOF && c != '\n') {
        }
    }
    auto nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return true;
}

// Reads the next line whole, its line feed included. False at the end of the file.
bool ReadWholeLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = EOF;
    while ((c = std::getc(f)) != EOF) {
        line.push_back(char(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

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

// One entry line in the form its fifth character selects. True when both codes could
// be read; the caller checks their range.
bool ParseMapLine(const std::string& line, long& ebcdic, long& ascii) {
    const char* p = line.c_str();
    const auto fifth = line.size() >= 5 ? static_cast<unsigned char>(line[4]) : 0;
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

bool LoadEbcdicMap(const std::string& path, EbcdicTable& table) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    while (ReadMapLine(f, line)) {
        if (line.size() < 4 || line[0] == '#') continue;
        long ebcdic = 0, ascii = 0;
        if (!ParseMapLine(line, ebcdic, ascii)) continue;
        if (InByteRange(ebcdic) && InByteRange(ascii)) table[std::size_t(ebcdic)] = int32_t(ascii);
    }
    std::fclose(f);
    return true;
}

bool ReadEbcdicEditLists(const std::string& path, EbcdicEditLists& lists) {
    lists = EbcdicEditLists{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string line;
    std::size_t n = 0;
    while (ReadWholeLine(f, line)) {
        if (!line.empty() && line[0] == '#') {
            std::string comment = line;
            while (!comment.empty() && (comment.back() == '\n' || comment.back() == '\r'))
                comment.pop_back();
            lists.comments.push_back(comment);
            continue;
        }
        if (n >= std::size_t(EBCDIC_EDIT_ENTRIES)) continue;
        // An entry line is read as the table loader reads it: its first 79 bytes, up to
        // a NUL.
        if (line.size() > EBCDIC_LINE_MAX) line.resize(EBCDIC_LINE_MAX);
        auto nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        if (line.size() < 4 || line.size() > EBCDIC_EDIT_LINE_MAX) continue;
        const auto first = static_cast<unsigned char>(line[0]);
        if (first <= 0x20 || first == 0x7F || first >= 0x80 || first == '#') continue;
        long ebcdic = 0, ascii = 0;
        if (!ParseMapLine(line, ebcdic, ascii)) continue;
        if (!InByteRange(ebcdic) || !InByteRange(ascii)) continue;
        lists.values[n] = int32_t(ebcdic);
        lists.mappings[n] = int32_t(ascii);
        ++n;
    }
    std::fclose(f);
    return true;
}

bool WriteEbcdicMapFile(const std::string& path, const EbcdicEditLists& lists) {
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
    // Written as a new file beside the old one and renamed over it, as a queue's
    // configuration is saved: a full disk or a failed write leaves the old mapping whole.
    QSaveFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool EditEbcdicMap(const std::string& ebcdicName, EbcdicTable& table, const EbcdicEditorRun& editor,
                   MessageSink& messages) {
    EbcdicEditLists lists;
    if (!ReadEbcdicEditLists(ebcdicName, lists)) {
        messages.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
        return false;
    }
    if (!editor || !editor(lists)) return false;
    if (!WriteEbcdicMapFile(ebcdicName, lists)) {
        messages.Show(IDS_NO_EBCDIC_FILE, StringText(IDS_NO_EBCDIC_FILE), MessageButtons::Ok);
        return false;
    }
    LoadEbcdicMap(ebcdicName, table);
    return true;
}

} // namespace lpd
