// Formatted page printing. Lines are drawn whole at x = left margin and
// y = top margin + line * line height, in device dots. A page ends after the line whose
// index reaches pageLines, so it holds pageLines + 1 lines; a form feed only marks the
// page as ended, and the next line drawn starts the new page, so form feeds at the end
// of the text or after a full page add no empty page.
#include "print/PagePrinter.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "output/TextShaper.h"
#include "print/CopyCompletion.h"
#include "print/ScsInterpreter.h"

namespace lpd {

const char* const TEST_PAGE_NAME = "TEST PAGE";

namespace {

constexpr std::size_t READ_BLOCK = 4096; // data files are read in blocks of this size

const char* const BANNER_USER = "User : ";
const char* const BANNER_FROM = "From : ";
const char* const BANNER_TITLE = "Title : ";
const char* const BANNER_JOB_START = "Job start : ";
const char* const BANNER_PRINTED_AT = "Printed at : ";

// The copy's page device, telling each page it ends.
class PageCountingDevice : public ForwardingPageDevice {
  public:
    PageCountingDevice(std::unique_ptr<PageDevice> device, PrintProgress& progress)
        : ForwardingPageDevice(std::move(device)), progress_(progress) {}
    void EndPage() override {
        Inner().EndPage();
        progress_.PageEnded();
    }

  private:
    PrintProgress& progress_;
};

} // namespace

int32_t PrinterFontHeight(int32_t configuredHeight, int32_t logPixelsY) {
    int32_t h = -MulDiv(configuredHeight, logPixelsY, 72);
    return h / 2;
}

std::string CalendarTimeText(int64_t secondsSince1970) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time_t(secondsSince1970);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d", days[tm.tm_wday % 7],
                  months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(buf).substr(0, 19);
}

void SetPrinterOrientation(int32_t landscape, PageDevice* printContext) {
    if (printContext)
        printContext->ResetDC(landscape != 0 ? Orientation::Landscape : Orientation::Portrait);
}

PagePrinter::PagePrinter(PageDeviceFactory& devices, PrintContext& context, Clock& clock,
                         ScsInterpreter* scs)
    : devices_(devices), context_(context), clock_(clock), scs_(scs) {}

void PagePrinter::ClearPageMemory() {
    if (scs_) scs_->ClearPageMemory();
}

void PagePrinter::NewPage() {
    PageDevice* dc = Device();
    if (!dc) return;
    dc->EndPage();
    dc->StartPage();
}

void PagePrinter::SetRowState(JobState state, PrintProgress& progress) {
    row_.state = state;
    progress.RowChanged(row_);
}

FontSpec PagePrinter::MakeFont(int32_t height, int32_t weight, int32_t italic,
                               const std::string& face) const {
    FontSpec f;
    f.height = PrinterFontHeight(height, context_.device->LogPixelsY());
    f.weight = weight;
    f.italic = italic;
    f.charSet = config_.fontCharSet;
    f.face = face;
    f.utf8 = line_.Utf8();
    return f;
}

void PagePrinter::MeasureFont(const FontSpec& font) {
    TextMetrics m = context_.device->SelectFont(font);
    page_.lineHeight = m.height + m.externalLeading;
    page_.charWidth = m.maxCharWidth;
}

void PagePrinter::ComputePageLines() {
    if (config_.linesPerPage != 0) {
        page_.pageLines = config_.linesPerPage;
        return;
    }
    int32_t height = context_.device->VertRes() - config_.bottomMargin - config_.topMargin;
    page_.pageLines = page_.lineHeight != 0 ? height / page_.lineHeight : 0;
}

void PagePrinter::PrintFormattedJob(const PrintJob& job, PrintProgress& progress) {
    row_ = job.row;
    PrintCopy(job, progress);
    progress.Ended(row_.state != JobState::Idle);
}

void PagePrinter::PrintCopy(const PrintJob& job, PrintProgress& progress) {
    if (context_.IsSet()) return;
    const bool testPage = job.testPage;
    config_ = job.config;
    if (config_.printerName.empty()) return;

    if (scs_) scs_->ResetPageState();
    page_.pageBreakPending = false;
    page_.wrap = !testPage && config_.wrapLines != 0;
    line_.Begin(config_.fontCharSet, config_.useTranslation ? &config_.translation : nullptr,
                page_.wrap);
    ClearPageMemory();

    // A printer that cannot be opened leaves the job Idle; the scheduler tries again.
    context_.dropped = false;
    std::unique_ptr<PageDevice> device = devices_.CreateDC(config_.printerName);
    if (!device) return;
    context_.device = std::make_unique<PageCountingDevice>(std::move(device), progress);
    PageDevice& dc = *context_.device;
    SetPrinterOrientation(config_.landscape, &dc);

    dc.StartDoc(testPage ? std::string(TEST_PAGE_NAME) : job.row.document);
    // A document that cannot be begun (on the built-in printer: an output folder that
    // cannot be made or written) prints nothing, as a printer that cannot be opened: the
    // job stays Idle and is tried again.
    if (dc.Failed()) {
        context_.device.reset();
        return;
    }
    dc.StartPage();

    if (!testPage) {
        // The row shows what the control file says: document, owner, time and copies.
        if (job.controlParsed) {
            ApplyControlFileInfo(row_, job.control);
            progress.RowChanged(row_);
        }
        // The job's encoding holds for its banner too: its texts come from the same host.
        if (const std::string* name = job.FirstPrintFile()) {
            const bool utf8 = TextIsUtf8(job.FilePath(*name), config_);
            // Automatic: the data was found to be whole characters, byte for byte as read.
            line_.SetUtf8(utf8, utf8 && config_.textEncoding == TEXT_AUTOMATIC &&
                                    !config_.useTranslation);
        } else {
            line_.SetUtf8(!config_.scsEbcdic && config_.textEncoding == TEXT_UTF8, false);
        }
        if (config_.bannerPage) PrintBannerPage(job.control, progress);
    }

    page_.textFont =
        MakeFont(config_.fontHeight, config_.fontWeight, config_.fontItalic, config_.fontFace);
    page_.boldFont =
        MakeFont(config_.fontHeight, BOLD_FONT_WEIGHT, config_.fontItalic, config_.fontFace);
    MeasureFont(page_.textFont);
    ComputePageLines();
    page_.currentLine = 0;

    bool copyTaken = false;
    std::optional<CopyCompletion> copy;
    if (testPage) {
        PrintTestPage();
    } else {
        copy.emplace(job.controlPath);
        if (!config_.bannerPage) SetRowState(JobState::Printing, progress);
        copyTaken = PrintDataFile(job);
        if (copyTaken && Device()) Device()->SetNamingHook(copy->Hook());
    }
    const bool files = Device() && Device()->DocumentsAreFiles();
    const bool completed = EndPrintDocument();
    // Marked done only once the document is ended: a crash before that prints the copy
    // again after the restart, rather than losing it; on the built-in printer its record
    // settles the moment between the document's naming and the mark (CopyCompletion).
    // A document that could not be completed is no printed copy: the row stays Printing,
    // as after a failed write. Where documents are files nothing of it exists, so the copy
    // is not done either and prints again when the job is next loaded.
    // A dropped document is no printed copy on any printer.
    const bool dropped = context_.dropped;
    if (copyTaken) {
        if ((completed || !files) && !dropped)
            copy->MarkDone();
        else
            copy->NotDone();
    }
    if (!testPage && completed && !dropped) SetRowState(JobState::Completed, progress);
}

void PagePrinter::PrintBannerPage(const ControlFileInfo& info, PrintProgress& progress) {
    page_.textFont = MakeFont(config_.bannerFontHeight, config_.bannerFontWeight,
                              config_.bannerFontItalic, config_.bannerFontFace);
    MeasureFont(page_.textFont);
    ComputePageLines();
    page_.currentLine = 0;
    SetRowState(JobState::Printing, progress);

    auto line = [this](const std::string& text) {
        PrintTextLine(text.data(), int32_t(text.size()));
        page_.currentLine += 2;
    };
    if (!info.userName.empty()) line(BANNER_USER + info.userName);
    if (!info.className.empty() || !info.hostName.empty()) line(BANNER_FROM + info.hostName);
    if (!info.sourceName.empty()) line(BANNER_TITLE + info.sourceName);
    line(BANNER_JOB_START + CalendarTimeText(info.controlTime));
    line(BANNER_PRINTED_AT + CalendarTimeText(clock_.Now()));

    NewPage();
    ClearPageMemory();
    page_.currentLine = 0;
}

void PagePrinter::PrintTestPage() {
    std::string ruler;
    for (int i = 0; i < 40; ++i)
        ruler += "1234567890";
    PrintTextLine(ruler.data(), int32_t(ruler.size()));
    char buf[64];
    for (int32_t n = 1; n <= page_.pageLines - 2; ++n) {
        int len = std::snprintf(buf, sizeof buf, "%2.2d ... Varnix W32 LPD Demo ...", n);
        PrintTextLine(buf, len);
    }
    PrintTextLine(ruler.data(), int32_t(ruler.size()));
}

bool PagePrinter::PrintDataFile(const PrintJob& job) {
    const std::string* name = job.FirstPrintFile();
    if (!name) return false;
    std::string path = job.FilePath(*name);
    // A data file that cannot be opened still counts as a printed copy.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        // SCS data is placed on the page by the interpreter, in the queue's fonts and at
        // its margins; the translation table is not used for it.
        ScsPageSetup scsPage;
        scsPage.device = Device();
        scsPage.textFont = page_.textFont;
        scsPage.boldFont = page_.boldFont;
        scsPage.leftMargin = config_.leftMargin;
        scsPage.topMargin = config_.topMargin;
        scsPage.lineHeight = page_.lineHeight;
        scsPage.charWidth = page_.charWidth;
        scsPage.currentLine = &page_.currentLine;
        scsPage.sheetLines = page_.pageLines + 1; // as many as a text page holds
        char block[READ_BLOCK];
        std::size_t n;
        do {
            n = std::fread(block, 1, READ_BLOCK, f);
            if (config_.scsEbcdic) {
                if (scs_) scs_->ScsToPage(scsPage, std::string_view(block, n));
                continue;
            }
            line_.PutText(block, n);
        } while (n == READ_BLOCK);
        std::fclose(f);
        if (!config_.scsEbcdic) line_.FinishText();
    }
    return true;
}

void PagePrinter::PrintTextLine(const char* text, int32_t length) {
    if (!Device()) return;
    if (page_.wrap && length > 0)
        PrintWrapped(text, length, false);
    else
        DrawLine(text, length);
}

void PagePrinter::DrawLine(const char* text, int32_t length) {
    PageDevice* dc = Device();
    if (!dc) return;
    if (page_.pageBreakPending) {
        page_.pageBreakPending = false;
        NewPage();
        ClearPageMemory();
        page_.currentLine = 0;
    }
    dc->SelectFont(page_.textFont);
    const std::string_view line(text, length > 0 ? std::size_t(length) : 0);
    int32_t x = config_.leftMargin;
    // A right-to-left paragraph starts at the right edge of the printable area (the
    // queue has no right margin: wrapped lines fill the width up to it).
    if (RightToLeft(line)) {
        int32_t width = dc->TextExtent(line);
        if (width >= 0) x = dc->HorzRes() - width;
    }
    dc->TextOut(x, config_.topMargin + page_.currentLine * page_.lineHeight, line);
    int32_t drawn = page_.currentLine++;
    if (drawn >= page_.pageLines) {
        NewPage();
        ClearPageMemory();
        page_.currentLine = 0;
    }
}

bool PagePrinter::RightToLeft(std::string_view line) {
    const bool utf8 = page_.textFont.utf8;
    if (!lineCodePage_ || lineCharSet_ != page_.textFont.charSet) {
        lineCodePage_ = BuildCodePageTable(page_.textFont.charSet);
        lineCharSet_ = page_.textFont.charSet;
    }
    const CodePageTable& table = *lineCodePage_;
    // Only lines that may hold a right-to-left letter or mark are looked at closer: in
    // UTF-8 one of U+0590 to U+08FF (first bytes 0xD6 to 0xDF, or 0xE0 0xA0 to 0xE0
    // 0xA3), the marks of U+200F to U+2069 (0xE2 0x80, 0xE2 0x81), the presentation
    // forms (0xEF) or beyond U+FFFF; in a code page a byte from 0x80.
    bool maybe = false;
    for (std::size_t i = 0; i < line.size() && !maybe; ++i) {
        const auto b = uint8_t(line[i]);
        if (!utf8)
            maybe = b >= 0x80;
        else if (b >= 0xD6)
            maybe = b < 0xE0 || b >= 0xEF ||
                    ((b == 0xE0 || b == 0xE2) && i + 1 < line.size() &&
                     uint8_t(line[i + 1]) <= (b == 0xE0 ? 0xA3 : 0x81));
    }
    if (!maybe) return false;
    std::u32string& text = lineText_;
    text.clear();
    AppendDecoded(text, line, utf8, table);
    return MayHoldRtl(text) && ParagraphIsRtl(text);
}

namespace {

// Bytes of the character that starts at text[0]: a UTF-8 sequence, or one byte.
int32_t CharBytes(const char* text, int32_t left, bool utf8) {
    if (!utf8) return 1;
    uint8_t b = uint8_t(text[0]);
    int32_t n = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
    for (int32_t i = 1; i < n; ++i)
        if (i >= left || (uint8_t(text[i]) & 0xC0) != 0x80) return i;
    return n;
}

// Bytes of the cluster that starts at text[0]: a character and the marks and joiners
// that go with it (a line never breaks between them).
int32_t ClusterBytes(const char* text, int32_t left, bool utf8) {
    int32_t n = CharBytes(text, left, utf8);
    if (!utf8) return n;
    while (n < left && uint8_t(text[n]) >= 0xCC) {
        char32_t c;
        int len = DecodeUtf8At(reinterpret_cast<const unsigned char*>(text + n),
                               std::size_t(left - n), c);
        if (len == 0 || !ContinuesCluster(c)) break;
        n += len;
    }
    return n;
}

} // namespace

// The printable width is the device's, less the left margin; a piece holds at least one
// character. Blanks at the end of the line never wrap onto a line of their own.
int32_t PagePrinter::PrintWrapped(const char* text, int32_t length, bool keepTail) {
    PageDevice& dc = *Device();
    const bool utf8 = page_.textFont.utf8;
    const int32_t limit = dc.HorzRes() - config_.leftMargin;
    dc.SelectFont(page_.textFont);
    auto width = [&](const char* s, int32_t n) {
        int32_t w = dc.TextExtent(std::string_view(s, std::size_t(n)));
        if (w >= 0) return w;
        int32_t columns = utf8 ? Utf8Columns(std::string_view(s, std::size_t(n))) : n;
        return columns * page_.charWidth;
    };
    int32_t end = length;
    if (!keepTail)
        while (end > 0 && text[end - 1] == ' ')
            --end;
    if (!keepTail && width(text, end) <= limit) {
        DrawLine(text, length);
        return 0;
    }
    int32_t start = 0, pieceWidth = 0;
    for (int32_t i = 0; i < end;) {
        int32_t n = ClusterBytes(text + i, end - i, utf8);
        int32_t w = width(text + i, n);
        if (i > start && pieceWidth + w > limit) {
            DrawLine(text + start, i - start);
            start = i, pieceWidth = 0;
        }
        pieceWidth += w;
        i += n;
    }
    if (!keepTail && end > start) DrawLine(text + start, end - start);
    if (!keepTail && end == 0) DrawLine(text, 0);
    return start;
}

bool PagePrinter::EndPrintDocument() {
    PageDevice* dc = Device();
    if (!dc) return false;
    if (page_.currentLine != 0) {
        dc->EndPage();
        page_.currentLine = 0;
    }
    dc->EndDoc();
    ClearPageMemory();
    page_.textFont = FontSpec{};
    page_.boldFont = FontSpec{};
    page_.wrap = false;
    line_.End();
    const bool completed = !dc->Failed();
    context_.device.reset();
    return completed;
}

} // namespace lpd
