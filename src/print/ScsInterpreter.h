// The SCS/EBCDIC stream interpreter: AS/400 print data (SNA Character String in EBCDIC)
// turned into plain printer text on the raw path and into characters placed on pages on
// the formatted path. One state machine, driven by one transition table, serves both;
// only the actions differ.
//
// Use
//   The server owns one ScsInterpreter for its whole run, built on its EBCDIC table
//   (which it may reload in place at any time). What a job leaves behind - the line
//   width and page length set by the stream, a control cut off by the end of the data -
//   carries into the next SCS job, on either path.
//
//   Raw path, per job:
//       scs.ResetState();
//       for each block read from the data file:
//           ok = scs.ScsToPrinter(printer, block);   // writes its own output
//   The output of a block is written before the call returns, in as few WritePrinter
//   calls as it takes (not one per byte); false when the spooler took fewer bytes than
//   it was given. The queue's translation table is never applied to SCS data.
//
//   Page path, per job:
//       scs.ResetPageState();                // also clears the pending page break and
//                                            // the page memory
//       ScsPageSetup page;                   // after the fonts were made and measured
//       page.device = printContext;  page.textFont = ...;  page.boldFont = ...;
//       page.leftMargin = ...;  page.topMargin = ...;
//       page.lineHeight = lineHeight;  page.charWidth = charWidth;
//       page.currentLine = &currentLine;     // so EndPrintDocument ends the last page
//       for each block: scs.ScsToPage(page, block);
//   Each character goes at leftMargin + column * charWidth, topMargin + line *
//   lineHeight; characters that follow one another on a line in one font are handed
//   over as a run to PageDevice::TextOutAtPitch (which draws them one by one unless the
//   device does better). One printed twice on the same spot is drawn the second time
//   in boldFont. The page length is the stream's (maxPrintLine, 255 until
//   the host sets it), not the queue's lines per page. A form feed or a full page makes
//   the new page only when the next character is printed, so trailing form feeds add
//   no empty page. Between ScsToPage calls of one job nothing else should select a font
//   into the device: the interpreter selects a font only when it changes.
//
//   Traffic log: SetLog(message, isOpen). While isOpen() is true (or isOpen is empty),
//   the raw entry reports every byte it emits as "x=%d,y=%d, value %2.2x" (column, line,
//   byte).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "print/EbcdicMap.h"

namespace lpd {

constexpr int32_t SCS_DEFAULT_PRINT_POSITION = 132; // line width until the host sets one
constexpr int32_t SCS_DEFAULT_PRINT_LINE = 255;     // page length until the host sets one
constexpr int32_t SCS_PAGE_MEMORY_SIZE = 255; // lines and columns the overstrike memory covers

// What the page path hands to ScsToPage: its print context and the geometry it computed.
struct ScsPageSetup {
    PageDevice* device = nullptr;   // the print context; null: nothing is drawn
    FontSpec textFont;              // the queue's text font at printer scale
    FontSpec boldFont;              // the same font with weight 800 (overstruck characters)
    int32_t leftMargin = 0;         // dots
    int32_t topMargin = 0;          // dots
    int32_t lineHeight = 0;         // dots: text height + external leading of textFont
    int32_t charWidth = 0;          // dots: maximum character width of textFont (one column)
    int32_t* currentLine = nullptr; // the page path's currentLine; set to 1 for every byte
    // Lines the sheet holds (0: no limit). A page ends there even when the host's page
    // length is longer, so no line is drawn below the sheet and lost.
    int32_t sheetLines = 0;
};

// The interpreter's state, named as the print engine documents it.
struct ScsState {
    int32_t column = 0;      // current column, 0 = first
    int32_t scsLine = 0;     // current line, 0 = first
    int32_t parserState = 0; // 0 text, 1 after 0x34, 2 position value, 3 after 0x2B,
                             // 4 length byte, 5 first parameter
    int32_t skipCount = 0;   // bytes still to be dropped
    uint8_t scsCommand = 0;  // the multi-byte control being read
    int32_t paramLength = 0; // its length byte (or position value)
    int32_t maxPrintPosition = SCS_DEFAULT_PRINT_POSITION; // line width in columns
    int32_t maxPrintLine = SCS_DEFAULT_PRINT_LINE;         // lines per page
    bool pageBreakPending = false; // page path: the next character starts a new page
};

class ScsInterpreter {
  public:
    using LogMessageFn = std::function<void(const char*)>;
    using LogOpenFn = std::function<bool()>;

    explicit ScsInterpreter(const EbcdicTable& ebcdicToAscii);
    ScsInterpreter(const ScsInterpreter&) = delete;
    ScsInterpreter& operator=(const ScsInterpreter&) = delete;

    void SetLog(LogMessageFn message, LogOpenFn isOpen = {});

    // Start of a raw job: column, line and parser state to 0.
    void ResetState();
    // Start of a page job: the same, no pending page break, empty page memory.
    void ResetPageState();
    // Forgets what was drawn on the current page (a fresh page).
    void ClearPageMemory();

    // Raw entry: interprets the bytes and writes the printer text to `printer`.
    // True when the spooler took every byte written.
    bool ScsToPrinter(RawPrinterHandle& printer, std::string_view bytes);
    bool ScsToPrinter(RawPrinterHandle& printer, uint8_t byte) {
        char c = char(byte);
        return ScsToPrinter(printer, std::string_view(&c, 1));
    }

    // Page entry: interprets the bytes and draws them through page.device.
    void ScsToPage(const ScsPageSetup& page, std::string_view bytes);
    void ScsToPage(const ScsPageSetup& page, uint8_t byte) {
        char c = char(byte);
        ScsToPage(page, std::string_view(&c, 1));
    }

    const ScsState& State() const { return state_; }
    // The byte drawn at (line, column) of the current page; 0 when none or outside.
    uint8_t PageMemoryAt(int32_t line, int32_t column) const;

  private:
    friend class ScsRawEntry;
    friend class ScsPageEntry;

    const EbcdicTable& ebcdicToAscii_;
    ScsState state_;
    std::vector<uint8_t> pageMemory_; // SCS_PAGE_MEMORY_SIZE rows of as many bytes
    std::array<bool, SCS_PAGE_MEMORY_SIZE> rowDrawn_{}; // rows of pageMemory_ not all zero
    std::string rawOut_; // output of one raw call, written in few pieces
    LogMessageFn logMessage_;
    LogOpenFn logOpen_;
    // Page path: the font last selected into fontDevice_ (0 none, 1 text, 2 bold).
    const PageDevice* fontDevice_ = nullptr;
    int selectedFont_ = 0;
};

} // namespace lpd
