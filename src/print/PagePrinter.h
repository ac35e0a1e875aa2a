// Formatted page printing: text laid out in the queue's font at its margins, so many
// lines per page, with an optional banner page; and the formatted test page. The page
// state here is also what the SCS interpreter draws with (fonts, metrics, page memory).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "output/CodePage.h"
#include "output/PageDevice.h"
#include "print/PrintContext.h"
#include "spool/JobTable.h"
#include "spool/QueueConfig.h"

namespace lpd {

constexpr int LINE_BUFFER_SIZE = 600; // characters of one text line; more land on the last
constexpr int TAB_STOP_SIZE = 601;    // tab-stop table: stops at 9, 17, ... 593
constexpr int BOLD_FONT_WEIGHT = 800; // weight of the overstrike font
constexpr int TEST_PAGE_SLOT = -1;    // the slot argument that prints the test page

extern const char* const TEST_PAGE_NAME; // "TEST PAGE"

// The tab-stop table: 0 marks a stop.
using TabStops = std::array<uint8_t, TAB_STOP_SIZE>;
TabStops BuildTabStops();

// The column a tab moves to from `column`.
int32_t NextTabStop(const TabStops& stops, int32_t column);

// Font height at printer scale: -(height * dpi / 72, rounded), halved toward zero.
int32_t PrinterFontHeight(int32_t configuredHeight, int32_t logPixelsY);

// The first 19 characters of the calendar-time text of a local time, e.g.
// "Wed Jan 02 02:03:55" (English names, two-digit day).
std::string CalendarTimeText(int64_t secondsSince1970);

// Switches the device to landscape (non-zero) or portrait orientation; later size
// queries reflect it.
void SetPrinterOrientation(int32_t landscape, PageDevice* printContext);

// One document's page state; one instance in the system. What the SCS interpreter has
// drawn on the page (its overstrike memory) is kept by the interpreter.
struct PageState {
    FontSpec textFont;
    FontSpec boldFont;
    int32_t lineHeight = 0;  // text height plus external leading, dots
    int32_t charWidth = 0;   // maximum character width, dots
    int32_t currentLine = 0; // next line on the page, 0 at the top
    int32_t pageLines = 0;   // lines per page in force
    std::array<char, LINE_BUFFER_SIZE> lineBuffer{};
    int32_t column = 0; // next position in lineBuffer (also the SCS column)
    // Long lines wrap at the printable width (the queue asks for it; never on the test
    // page, whose ruler shows where the paper's edge cuts a line).
    bool wrap = false;
    // UTF-8 text: the line's characters, one a column, in place of lineBuffer.
    bool utf8 = false;
    std::array<char32_t, LINE_BUFFER_SIZE> unicodeLine{};
    // With the column: unicodeLine holds blanks from the greater of column + 1 and this
    // on (a backspace leaves characters past the column).
    int32_t unicodeUsed = 0;
    Utf8Decoder decoder;
    std::string utf8Line; // the line being drawn as UTF-8
    // While characters follow one another on a line (the common case), the line is kept
    // as UTF-8 only: its `column` characters are the first utf8Bytes bytes of utf8Line,
    // and unicodeLine holds blanks. A backspace, a tab back or the last column puts the
    // characters into unicodeLine (MakeColumns); the line is then encoded when it ends.
    bool utf8Direct = true;
    int32_t utf8Bytes = 0;
    // The job's data was scanned and found to be whole UTF-8 characters.
    bool utf8Checked = false;
    bool pageBreakPending = false; // a form feed ended the page; the next line starts one
    TabStops tabStops = BuildTabStops();
};

class ScsInterpreter;

class PagePrinter {
  public:
    // `scs` may be null: SCS data is then not drawn (the copy still counts as done).
    PagePrinter(JobTable& jobs, QueueConfig& config, PageDeviceFactory& devices,
                PrintContext& context, ScsInterpreter* scs = nullptr);

    // Prints one copy of the job in `slot` (0..49), or the test page of the current
    // configuration (TEST_PAGE_SLOT). Returns at once while another document is open.
    void PrintFormattedJob(int slot);

    // Draws one line at the current line and advances; a page holds pageLines + 1 lines.
    void PrintTextLine(const char* text, int32_t length);
    // Feeds one byte of plain text (in UTF-8 text, a byte of a character).
    void PutTextChar(uint8_t byte);
    // Feeds one character of UTF-8 text, decoded.
    void PutTextCodePoint(char32_t c);
    void PutLineControl(uint8_t control);
    // Ends the document and releases the device. False when the device could not
    // complete the document.
    bool EndPrintDocument();
    // A fresh page for the SCS interpreter's overstrike memory.
    void ClearPageMemory();

    // Ends the current page and starts the next (results ignored, as for every page call).
    void NewPage();

    PageState& Page() { return page_; }
    PageDevice* Device() { return context_.device.get(); }
    const QueueConfig& Config() const { return config_; }

  private:
    void MeasureFont(const FontSpec& font);
    void ComputePageLines();
    FontSpec MakeFont(int32_t height, int32_t weight, int32_t italic,
                      const std::string& face) const;
    void PrintBannerPage(int slot, const ControlFileInfo& info);
    void PrintTestPage();
    // True when the job had a data file to print (the copy then counts as done).
    bool PrintDataFile(int slot, const ControlFileInfo& info);
    void ClearLineBuffer();
    // A block of UTF-8 text read without a translation table: as PutTextChar byte by
    // byte, with printable ASCII and whole characters put straight onto the line.
    void PutUtf8Text(const char* text, std::size_t length);
    // Prints the line assembled so far and starts the next one at column 0.
    void FlushLine();
    // A UTF-8 line kept as UTF-8 goes into unicodeLine, one character a column.
    void MakeColumns();
    // The UTF-8 line's characters as UTF-8 into utf8Line; returns the bytes.
    int32_t EncodeUnicodeLine();
    // The line in the font, at the current line; then advances (a page holds pageLines
    // + 1 lines).
    void DrawLine(const char* text, int32_t length);
    // Wrapped at the printable width: pieces as wide as fit, one line each. With
    // keepTail the last piece is not drawn; returns the characters before it.
    int32_t PrintWrapped(const char* text, int32_t length, bool keepTail);
    // A full line buffer of a wrapping queue: its finished pieces are printed, and the
    // rest moves to the start of the buffer.
    void WrapFullBuffer();
    // The job's text is UTF-8: by the queue's text encoding and, when automatic, the
    // data file's contents.
    bool TextIsUtf8(const std::string& dataPath) const;
    const std::string* FirstPrintFile(const ControlFileInfo& info) const;
    void SetRowState(int slot, JobState state);
    // A byte of UTF-8 text that is not part of a character prints as the character the
    // font's code page gives it.
    char32_t StrayByteChar(uint8_t byte);

    JobTable& jobs_;
    QueueConfig& config_;
    PageDeviceFactory& devices_;
    PrintContext& context_;
    ScsInterpreter* scs_;
    PageState page_;
    // The code page of the stray bytes, made at the first of them.
    std::optional<CodePageTable> codePage_;
    uint8_t codePageCharSet_ = 0;
};

} // namespace lpd
