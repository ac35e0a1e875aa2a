// Queue configuration files. The file is read like a text file on the platform it came
// from: CR LF counts as one line end, lines are taken in pieces of at most 79
// characters, and each piece loses its last character (the line end, or the 79th
// character of a longer line).
#include "spool/QueueConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "os/AtomicFile.h"
#include "spool/SpoolFile.h"
#include "spool/SpoolPaths.h"

namespace lpd {

const char* const CONFIG_FILE_NAME = "config";
const char* const CONFIG_FILE_HEADER = "#Internal printer configuration file for Varnix W32 LPD";

TranslationTable IdentityTranslation() {
    TranslationTable table{};
    for (int i = 0; i < TRANSLATION_ENTRIES; ++i) {
        table[std::size_t(i)].count = 1;
        table[std::size_t(i)].bytes[0] = uint8_t(i);
    }
    return table;
}

QueueConfig NewQueueDefaults(const std::string& printerName) {
    QueueConfig c; // every field 0 or empty, the identity table
    c.topMargin = c.bottomMargin = 70;
    c.leftMargin = 100;
    c.fontFace = "Courier New";
    c.fontHeight = -17; // as the font dialog gives it
    c.fontCharSet = 0;
    c.printerName = printerName;
    c.textEncoding = TEXT_AUTOMATIC;
    c.passDocuments = 1;
    c.wrapLines = 1;
    return c;
}

std::string QueueConfigPath(const Settings& settings, std::string_view queue) {
    return SpoolPath(settings.spooldir, queue, CONFIG_FILE_NAME);
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal integer as "%d" reads it: leading blanks, a sign, digits. Values beyond the
// 32-bit range are clamped.
bool ReadDecimal(std::string_view s, int32_t& value) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (v <= INT32_MAX + 1LL) v = v * 10 + (s[i] - '0');
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    value = int32_t(v);
    return true;
}

// A hexadecimal number as "%x" reads it: leading blanks, a sign, an optional 0x, digits.
// `pos` moves past what was read.
bool ReadHex(std::string_view s, std::size_t& pos, unsigned long long& value) {
    std::size_t i = pos;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    auto hexDigit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        hexDigit(s[i + 2]) >= 0)
        i += 2;
    if (i >= s.size() || hexDigit(s[i]) < 0) return false;
    unsigned long long v = 0;
    bool overflow = false;
    for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) {
        if (v > (ULLONG_MAX >> 4)) overflow = true;
        v = (v << 4) | unsigned(hexDigit(s[i]));
    }
    if (overflow) v = ULLONG_MAX;
    value = negative ? (~v + 1) : v;
    pos = i;
    return true;
}

// "* ii = oo oo ...": the entry at index ii gets the values read (at most five).
void ParseTranslationLine(QueueConfig& config, std::string_view rest) {
    std::size_t pos = 0;
    unsigned long long index = 0;
    if (!ReadHex(rest, pos, index) || index > 255) return;
    TranslationEntry& entry = config.translation[std::size_t(index)];
    int count = 0;
    while (pos < rest.size() && IsBlank(rest[pos]))
        ++pos;
    if (pos < rest.size() && rest[pos] == '=') {
        ++pos;
        unsigned long long v = 0;
        while (count < TRANSLATION_MAX_BYTES && ReadHex(rest, pos, v))
            entry.bytes[std::size_t(count++)] = uint8_t(v & 0xff);
    }
    entry.count = uint8_t(count);
}

int32_t* NumberField(QueueConfig& c, char key) {
    switch (key) {
    case 'T':
        return &c.topMargin;
    case 'B':
        return &c.bottomMargin;
    case 'L':
        return &c.leftMargin;
    case 'S':
        return &c.fontHeight;
    case 'W':
        return &c.fontWeight;
    case 'I':
        return &c.fontItalic;
    case 'H':
        return &c.landscape;
    case 'C':
        return &c.linesPerPage;
    case 'E':
        return &c.bannerFontHeight;
    case 'G':
        return &c.bannerFontWeight;
    case 'J':
        return &c.bannerFontItalic;
    case 'K':
        return &c.bannerPage;
    case 'R':
        return &c.rawMode;
    case 'M':
        return &c.useTranslation;
    case 'X':
        return &c.scsEbcdic;
    case 'U':
        return &c.textEncoding;
    case 'V':
        return &c.passDocuments;
    case 'N':
        return &c.wrapLines;
    default:
        return nullptr;
    }
}

void ParseLine(QueueConfig& config, std::string_view line) {
    char key = line[0];
    std::string_view rest = line.substr(1);
    switch (key) {
    case 'P':
        config.printerName = std::string(rest);
        return;
    case 'F':
        config.fontFace = std::string(rest);
        return;
    case 'D':
        config.bannerFontFace = std::string(rest);
        return;
    case '*':
        ParseTranslationLine(config, rest);
        return;
    case 'A': {
        int32_t v = 0;
        if (ReadDecimal(rest, v)) config.fontCharSet = uint8_t(uint32_t(v) & 0xff);
        return;
    }
    default:
        if (int32_t* field = NumberField(config, key)) ReadDecimal(rest, *field);
        return;
    }
}

} // namespace

QueueConfig ParseQueueConfig(std::string_view text) {
    QueueConfig config;
    std::size_t i = 0;
    std::string piece;
    while (i < text.size()) {
        // One piece as a text-mode fgets into an 80-byte buffer reads it.
        piece.clear();
        while (i < text.size() && piece.size() < CONFIG_PIECE) {
            char c = text[i];
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                c = '\n';
                ++i;
            }
            ++i;
            piece.push_back(c);
            if (c == '\n') break;
        }
        if (piece.size() <= 1) continue;
        // A piece loses its line end, and a full piece its last character; the last line
        // of a file without a line end keeps all of its characters.
        if (piece.back() == '\n' || piece.size() == CONFIG_PIECE) piece.pop_back();
        ParseLine(config, piece);
    }
    return config;
}

std::string FormatQueueConfig(const QueueConfig& c) {
    std::string out;
    out.reserve(4096);
    out.append(CONFIG_FILE_HEADER).append("\n");
    auto text = [&](char key, const std::string& value) {
        out.push_back(key);
        out.append(value).append("\n");
    };
    auto number = [&](char key, long value) {
        out.push_back(key);
        out.append(std::to_string(value)).append("\n");
    };
    text('P', c.printerName);
    number('T', c.topMargin);
    number('L', c.leftMargin);
    number('B', c.bottomMargin);
    text('F', c.fontFace);
    number('S', c.fontHeight);
    number('W', c.fontWeight);
    number('I', c.fontItalic);
    number('A', c.fontCharSet);
    number('H', c.landscape);
    number('C', c.linesPerPage);
    text('D', c.bannerFontFace);
    number('E', c.bannerFontHeight);
    number('G', c.bannerFontWeight);
    number('J', c.bannerFontItalic);
    number('K', c.bannerPage);
    number('R', c.rawMode);
    number('M', c.useTranslation);
    number('X', c.scsEbcdic);
    number('U', c.textEncoding);
    number('V', c.passDocuments);
    number('N', c.wrapLines);
    char buf[8];
    for (int i = 0; i < TRANSLATION_ENTRIES; ++i) {
        const TranslationEntry& e = c.translation[std::size_t(i)];
        std::snprintf(buf, sizeof buf, "* %2.2x = ", i);
        out.append(buf);
        for (int k = 0; k < e.count && k < TRANSLATION_MAX_BYTES; ++k) {
            std::snprintf(buf, sizeof buf, "%2.2x ", e.bytes[std::size_t(k)]);
            out.append(buf);
        }
        out.append("\n");
    }
    return out;
}

void LoadQueueConfig(QueueConfig& config, const Settings& settings, std::string_view queue) {
    config.Reset();
    int fd = ::open(QueueConfigPath(settings, queue).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    ReadToEnd(fd, text);
    ::close(fd);
    config = ParseQueueConfig(text);
}

bool SaveQueueConfig(const QueueConfig& config, const Settings& settings, std::string_view queue) {
    // Written beside the old file and renamed over it, so a save that fails half way
    // (disk full) leaves the old definition intact; and synced, since a definition lost to
    // a power cut leaves a queue that prints nothing. Saves come from the dialogs and the
    // queue command, never from printing.
    return WriteFileAtomically(QueueConfigPath(settings, queue), FormatQueueConfig(config),
                               FileSync::PowerLoss, {.partialName = "config.new"});
}

} // namespace lpd
