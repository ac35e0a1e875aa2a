// Formatted page printing: text laid out in the queue's font at its margins, so many
// lines per page, with an optional banner page; and the formatted test page. The lines
// come from the line model (TextLine.h); the page state here is also what the SCS
// interpreter draws with (fonts, metrics, the current line).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/Clock.h"
#include "output/PageDevice.h"
#include "print/PrintContext.h"
#include "print/PrintJob.h"
#include "print/PrintProgress.h"
#include "print/TextLine.h"
#include "spool/QueueConfig.h"

namespace lpd {

constexpr int BOLD_FONT_WEIGHT = 800; // weight of the overstrike font

extern const char* const TEST_PAGE_NAME; // "TEST PAGE"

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
    // Long lines wrap at the printable width (the queue asks for it; never on the test
    // page, whose ruler shows where the paper's edge cuts a line).
    bool wrap = false;
    bool pageBreakPending = false; // a form feed ended the page; the next line starts one
};

class ScsInterpreter;

class PagePrinter : private LineSink {
  public:
    // `scs` may be null: SCS data is then not drawn (the copy still counts as done).
    // `clock` tells the banner page's "Printed at" time.
    PagePrinter(PageDeviceFactory& devices, PrintContext& context, Clock& clock = SystemClock(),
                ScsInterpreter* scs = nullptr);

    // Prints one copy of `job` by its queue's definition, or its test page; the row's
    // changes, the pages and the end go to `progress`. Returns at once while another
    // document is open.
    void PrintFormattedJob(const PrintJob& job, PrintProgress& progress);

    // Draws one line at the current line and advances; a page holds pageLines + 1 lines.
    void PrintTextLine(const char* text, int32_t length) override;
    // Ends the document and releases the device. False when the device could not
    // complete the document.
    bool EndPrintDocument();
    // A fresh page for the SCS interpreter's overstrike memory.
    void ClearPageMemory();

    // Ends the current page and starts the next (results ignored, as for every page call).
    void NewPage();

    // The definition the page is drawn by: PrintFormattedJob sets the job's own.
    void SetConfig(const QueueConfig& config) { config_ = config; }
    PageState& Page() { return page_; }
    TextLine& Line() { return line_; }
    PageDevice* Device() { return context_.device.get(); }

  private:
    // The copy, up to the end that PrintFormattedJob tells.
    void PrintCopy(const PrintJob& job, PrintProgress& progress);
    void MeasureFont(const FontSpec& font);
    void ComputePageLines();
    FontSpec MakeFont(int32_t height, int32_t weight, int32_t italic,
                      const std::string& face) const;
    void PrintBannerPage(const ControlFileInfo& info, PrintProgress& progress);
    void PrintTestPage();
    // True when the job had a data file to print (the copy then counts as done).
    bool PrintDataFile(const PrintJob& job);
    // The line in the font, at the current line; then advances (a page holds pageLines
    // + 1 lines).
    void DrawLine(const char* text, int32_t length);
    // Whether a line (in the text font) is a right-to-left paragraph: its first strong
    // character is a right-to-left letter.
    bool RightToLeft(std::string_view line);
    // Wrapped at the printable width: pieces as wide as fit, one line each. With
    // keepTail the last piece is not drawn; returns the bytes before it. A piece ends
    // where a character and its marks end.
    int32_t PrintWrapped(const char* text, int32_t length, bool keepTail);
    void SetRowState(JobState state, PrintProgress& progress);

    // LineSink: the line model's wrapped lines and form feeds.
    int32_t PrintLineHead(const char* text, int32_t length) override {
        return PrintWrapped(text, length, true);
    }
    void FormFeed() override {
        if (page_.currentLine > 0) page_.pageBreakPending = true;
    }

    QueueConfig config_;
    PageDeviceFactory& devices_;
    PrintContext& context_;
    Clock& clock_;
    ScsInterpreter* scs_;
    PageState page_;
    std::u32string lineText_;                   // the line being drawn, decoded (RightToLeft)
    std::optional<CodePageTable> lineCodePage_; // of the text font's character set
    uint8_t lineCharSet_ = 0;
    TextLine line_{*this};
    JobRow row_; // the copy's row, while it prints
};

} // namespace lpd
