// A queue's printer definition: the record, and its "config" file in the queue's
// directory (a header line, one line per field, 256 translation lines).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "spool/Settings.h"

namespace lpd {

constexpr int TRANSLATION_ENTRIES = 256; // one entry per input byte value
constexpr int TRANSLATION_MAX_BYTES = 5; // output bytes one input byte can produce
constexpr std::size_t CONFIG_PIECE = 79; // a config line is read in pieces of this size

extern const char* const CONFIG_FILE_NAME;   // "config"
extern const char* const CONFIG_FILE_HEADER; // first line of every config file

// One input byte's output: the first `count` bytes (0..5).
struct TranslationEntry {
    uint8_t count = 1;
    std::array<uint8_t, TRANSLATION_MAX_BYTES> bytes{};
};

using TranslationTable = std::array<TranslationEntry, TRANSLATION_ENTRIES>;

// The identity table: entry v outputs v.
TranslationTable IdentityTranslation();

// Text encodings of a page-mode queue (field U).
constexpr int32_t TEXT_CODE_PAGE = 0; // each byte is a glyph of the font's character set
constexpr int32_t TEXT_UTF8 = 1;      // the data is UTF-8 text
constexpr int32_t TEXT_AUTOMATIC =
    2; // UTF-8 when the data is valid UTF-8 with multi-byte characters

// One queue's printer definition. The server keeps one current record; whoever needs a
// queue's definition loads it from the queue's file into that record first.
struct QueueConfig {
    std::string printerName;      // P: empty means the queue has no printer
    int32_t topMargin = 0;        // T, dots
    int32_t bottomMargin = 0;     // B, dots
    int32_t leftMargin = 0;       // L, dots
    std::string fontFace;         // F
    int32_t fontHeight = 0;       // S, as the font dialog gives it (negative: character height)
    int32_t fontWeight = 0;       // W
    int32_t fontItalic = 0;       // I
    uint8_t fontCharSet = 0;      // A
    int32_t landscape = 0;        // H
    int32_t linesPerPage = 0;     // C: 0 computes it from page and font
    std::string bannerFontFace;   // D
    int32_t bannerFontHeight = 0; // E
    int32_t bannerFontWeight = 0; // G
    int32_t bannerFontItalic = 0; // J
    int32_t bannerPage = 0;       // K
    int32_t rawMode = 0;          // R
    int32_t useTranslation = 0;   // M
    int32_t scsEbcdic = 0;        // X
    // Lines a queue made by this version also carries; a file without them loads as 0,
    // which prints as the fields above alone say.
    int32_t textEncoding = 0;  // U: TEXT_CODE_PAGE, TEXT_UTF8 or TEXT_AUTOMATIC
    int32_t passDocuments = 0; // V: 1: PDF, PostScript and PCL data is printed as that document
    int32_t wrapLines = 0;     // N: 1: a line wider than the page continues on the next line
    TranslationTable translation = IdentityTranslation();

    // The empty configuration: every field 0 or empty, the identity table.
    void Reset() { *this = QueueConfig{}; }
};

// The definition a new queue starts with: margins 70/100/70 dots, "Courier New" at -17,
// no banner, not raw, no translation, not SCS; automatic text encoding, documents printed
// as documents, long lines wrapped.
QueueConfig NewQueueDefaults(const std::string& printerName);

// spooldir/queue/config
std::string QueueConfigPath(const Settings& settings, std::string_view queue);

// Resets `config` to the empty configuration, then reads the queue's file into it; a
// missing or unreadable file leaves the empty configuration.
void LoadQueueConfig(QueueConfig& config, const Settings& settings, std::string_view queue);

// Writes `config` to the queue's file, replacing it; a failed save leaves any previous
// file as it was and returns false (the dialogs stay silent, the queue command says so).
bool SaveQueueConfig(const QueueConfig& config, const Settings& settings, std::string_view queue);

// The same two operations on explicit text: the file's bytes in, the file's bytes out.
// Any bytes parse: lines that cannot be read are skipped, as a load skips them.
QueueConfig ParseQueueConfig(std::string_view text);
std::string FormatQueueConfig(const QueueConfig& config);

} // namespace lpd
