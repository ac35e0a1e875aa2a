// Formatted page printing. Lines are drawn whole at x = left margin and
// y = top margin + line * line height, in device dots. A page ends after the line whose
// index reaches pageLines, so it holds pageLines + 1 lines; a form feed only marks the
// page as ended, and the next line drawn starts the new page, so form feeds at the end
// of the text or after a full page add no empty page.
#include "print/PagePrinter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "print/CopyCompletion.h"
#include "print/ScsInterpreter.h"
#include "print/Translation.h"
#include "spool/SpoolPaths.h"

namespace lpd {

const char* const TEST_PAGE_NAME = "TEST PAGE";

namespace {

constexpr std::size_t READ_BLOCK = 4096;    // data files are read in blocks of this size
constexpr std::size_t SCAN_BLOCK = 1 << 16; // and scanned for UTF-8 in blocks of this size
constexpr int TAB_LIMIT = 598;              // a tab never moves past this column

const char* const BANNER_USER = "User : ";
const char* const BANNER_FROM = "From : ";
const char* const BANNER_TITLE = "Title : ";
const char* const BANNER_JOB_START = "Job start : ";
const char* const BANNER_PRINTED_AT = "Printed at : ";

} // namespace

TabStops BuildTabStops() {
    TabStops stops;
    stops.fill(1);
    for (int i = 9; i <= 593; i += 8)
        stops[std::size_t(i)] = 0;
    return stops;
}

int32_t NextTabStop(const TabStops& stops, int32_t column) {
    if (column < 0) column = 0;
    if (column >= TAB_STOP_SIZE) column = TAB_STOP_SIZE - 1;
    if (column < TAB_LIMIT) ++column;
    if (stops[std::size_t(column)] == 0) return column;
    while (column < TAB_LIMIT && stops[std::size_t(column)] != 0)
        ++column;
    return column < TAB_LIMIT ? column : TAB_LIMIT - 1;
}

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

PagePrinter::PagePrinter(JobTable& jobs, QueueConfig& config, PageDeviceFactory& devices,
                         PrintContext& context, ScsInterpreter* scs)
    : jobs_(jobs), config_(config), devices_(devices), context_(context), scs_(scs) {
    ClearLineBuffer();
}

void PagePrinter::ClearLineBuffer() {
    if (!page_.utf8) {
        page_.lineBuffer.fill(' ');
        return;
    }
    page_.utf8Bytes = 0;
    if (page_.utf8Direct) return; // unicodeLine was not written
    page_.utf8Direct = true;
    // Only the columns written since the last clear hold anything but blanks: those
    // before the column, and those a backspace went back over (unicodeUsed).
    int32_t used = std::min(std::max(page_.unicodeUsed, page_.column + 1), LINE_BUFFER_SIZE);
    static constexpr char32_t blanks[8] = {U' ', U' ', U' ', U' ', U' ', U' ', U' ', U' '};
    char32_t* line = page_.unicodeLine.data();
    int32_t i = 0;
    for (; i + 8 <= used; i += 8)
        std::memcpy(line + i, blanks, sizeof blanks);
    for (; i < used; ++i)
        line[i] = U' ';
    page_.unicodeUsed = 0;
}

void PagePrinter::FlushLine() {
    if (!page_.utf8) {
        PrintTextLine(page_.lineBuffer.data(), page_.column);
    } else if (page_.utf8Direct) {
        PrintTextLine(page_.utf8Line.data(), page_.utf8Bytes);
    } else {
        int32_t n = EncodeUnicodeLine();
        PrintTextLine(page_.utf8Line.data(), n);
    }
    ClearLineBuffer();
    page_.column = 0;
}

void PagePrinter::MakeColumns() {
    if (!page_.utf8Direct) return;
    const auto* p = reinterpret_cast<const unsigned char*>(page_.utf8Line.data());
    const std::size_t n = std::size_t(page_.utf8Bytes);
    char32_t* line = page_.unicodeLine.data();
    int32_t column = 0;
    for (std::size_t i = 0; i < n; ++column) {
        char32_t c = p[i];
        int len = c < 0x80 ? 1 : DecodeUtf8At(p + i, n - i, c);
        if (len == 0) len = 1; // cannot happen: the bytes were whole characters
        line[column] = c;
        i += std::size_t(len);
    }
    page_.utf8Direct = false;
}

int32_t PagePrinter::EncodeUnicodeLine() {
    std::string& line = page_.utf8Line;
    if (line.size() < std::size_t(LINE_BUFFER_SIZE) * 4)
        line.resize(std::size_t(LINE_BUFFER_SIZE) * 4);
    char* out = line.data();
    const char32_t* in = page_.unicodeLine.data();
    const int32_t columns = page_.column;
    for (int32_t i = 0; i < columns; ++i) {
        char32_t c = in[i];
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | c >> 6);
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | c >> 12);
            *out++ = char(0x80 | (c >> 6 & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = char(0xF0 | c >> 18);
            *out++ = char(0x80 | (c >> 12 & 0x3F));
            *out++ = char(0x80 | (c >> 6 & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return int32_t(out - line.data());
}

const std::string* PagePrinter::FirstPrintFile(const ControlFileInfo& info) const {
    for (const auto& f : info.printFiles)
        if (!f.empty()) return &f;
    return nullptr;
}

bool PagePrinter::TextIsUtf8(const std::string& dataPath) const {
    if (config_.scsEbcdic) return false;
    if (config_.textEncoding == TEXT_UTF8) return true;
    if (config_.textEncoding != TEXT_AUTOMATIC) return false;
    // Automatic: UTF-8 when the text (as the translation table gives it) is valid UTF-8
    // and holds characters of more than one byte; plain ASCII stays in the code page.
    std::FILE* f = std::fopen(dataPath.c_str(), "rb");
    if (!f) return false;
    Utf8Scan utf8;
    std::vector<char> buffer(SCAN_BLOCK);
    char* block = buffer.data();
    std::string translated;
    std::size_t n;
    do {
        n = std::fread(block, 1, SCAN_BLOCK, f);
        if (config_.useTranslation) {
            translated.clear();
            for (std::size_t i = 0; i < n; ++i)
                for (char out : TranslateByte(config_.translation, uint8_t(block[i])))
                    translated += out;
            utf8.Feed(translated);
        } else {
            utf8.Feed(std::string_view(block, n));
        }
    } while (n == SCAN_BLOCK && utf8.errors == 0);
    std::fclose(f);
    utf8.Finish();
    return utf8.errors == 0 && utf8.multiByte > 0;
}

void PagePrinter::ClearPageMemory() {
    if (scs_) scs_->ClearPageMemory();
}

void PagePrinter::NewPage() {
    PageDevice* dc = Device();
    if (!dc) return;
    dc->EndPage();
    dc->StartPage();
}

void PagePrinter::SetRowState(int slot, JobState state) {
    JobRow* row = jobs_.Slot(slot).row;
    if (!row) return;
    row->state = state;
    jobs_.UpdateJobRow(slot);
}

FontSpec PagePrinter::MakeFont(int32_t height, int32_t weight, int32_t italic,
                               const std::string& face) const {
    FontSpec f;
    f.height = PrinterFontHeight(height, context_.device->LogPixelsY());
    f.weight = weight;
    f.italic = italic;
    f.charSet = config_.fontCharSet;
    f.face = face;
    f.utf8 = page_.utf8;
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

void PagePrinter::PrintFormattedJob(int slot) {
    if (context_.IsSet()) return;
    bool testPage = slot == TEST_PAGE_SLOT;
    if (!testPage) {
        if (!JobTable::ValidSlot(slot) || !jobs_.Slot(slot).inUse || !jobs_.Slot(slot).row) return;
        LoadQueueConfig(config_, jobs_.GetSettings(), jobs_.Slot(slot).queueName);
    }
    if (config_.printerName.empty()) return;

    if (scs_) scs_->ResetPageState();
    page_.column = 0;
    page_.pageBreakPending = false;
    page_.utf8 = false;
    page_.utf8Checked = false;
    page_.wrap = !testPage && config_.wrapLines != 0;
    page_.decoder.Reset();
    page_.unicodeLine.fill(U' ');
    page_.unicodeUsed = 0;
    page_.utf8Direct = true;
    page_.utf8Bytes = 0;
    // Room for a line of four-byte characters, and for the eight-byte copies' overrun.
    if (page_.utf8Line.size() < std::size_t(LINE_BUFFER_SIZE) * 4 + 8)
        page_.utf8Line.resize(std::size_t(LINE_BUFFER_SIZE) * 4 + 8);
    ClearPageMemory();
    ClearLineBuffer();

    // A printer that cannot be opened leaves the job Idle; the scheduler tries again.
    context_.dropped = false;
    context_.device = devices_.CreateDC(config_.printerName);
    if (!context_.device) return;
    PageDevice& dc = *context_.device;
    SetPrinterOrientation(config_.landscape, &dc);

    dc.StartDoc(testPage ? std::string(TEST_PAGE_NAME) : jobs_.Slot(slot).row->document);
    // A document that cannot be begun (on the built-in printer: an output folder that
    // cannot be made or written) prints nothing, as a printer that cannot be opened: the
    // job stays Idle and is tried again.
    if (dc.Failed()) {
        context_.device.reset();
        return;
    }
    dc.StartPage();

    ControlFileInfo info;
    if (!testPage) {
        jobs_.ApplyControlFile(slot);
        ParseControlFile(jobs_.Slot(slot).controlPath, info);
        // The job's encoding holds for its banner too: its texts come from the same host.
        if (const std::string* name = FirstPrintFile(info)) {
            page_.utf8 = TextIsUtf8(jobs_.JobFilePath(slot, *name));
            // Automatic: the data was found to be whole characters, byte for byte as read.
            page_.utf8Checked =
                page_.utf8 && config_.textEncoding == TEXT_AUTOMATIC && !config_.useTranslation;
        } else {
            page_.utf8 = !config_.scsEbcdic && config_.textEncoding == TEXT_UTF8;
        }
        ClearLineBuffer();
        if (config_.bannerPage) PrintBannerPage(slot, info);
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
        copy.emplace(jobs_.Slot(slot).controlPath);
        if (!config_.bannerPage) SetRowState(slot, JobState::Printing);
        copyTaken = PrintDataFile(slot, info);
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
    if (!testPage && completed && !dropped) SetRowState(slot, JobState::Completed);
}

void PagePrinter::PrintBannerPage(int slot, const ControlFileInfo& info) {
    page_.textFont = MakeFont(config_.bannerFontHeight, config_.bannerFontWeight,
                              config_.bannerFontItalic, config_.bannerFontFace);
    MeasureFont(page_.textFont);
    ComputePageLines();
    page_.currentLine = 0;
    SetRowState(slot, JobState::Printing);

    auto line = [this](const std::string& text) {
        PrintTextLine(text.data(), int32_t(text.size()));
        page_.currentLine += 2;
    };
    if (!info.userName.empty()) line(BANNER_USER + info.userName);
    if (!info.className.empty() || !info.hostName.empty()) line(BANNER_FROM + info.hostName);
    if (!info.sourceName.empty()) line(BANNER_TITLE + info.sourceName);
    line(BANNER_JOB_START + CalendarTimeText(info.controlTime));
    line(BANNER_PRINTED_AT + CalendarTimeText(jobs_.GetClock().Now()));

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

bool PagePrinter::PrintDataFile(int slot, const ControlFileInfo& info) {
    const std::string* name = FirstPrintFile(info);
    if (!name) return false;
    std::string path = jobs_.JobFilePath(slot, *name);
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
            if (page_.utf8 && !config_.useTranslation) {
                PutUtf8Text(block, n);
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                uint8_t b = uint8_t(block[i]);
                if (config_.useTranslation) {
                    for (char out : TranslateByte(config_.translation, b))
                        PutTextChar(uint8_t(out));
                } else {
                    PutTextChar(b);
                }
            }
        } while (n == READ_BLOCK);
        std::fclose(f);
        if (page_.utf8)
            page_.decoder.Finish([this](uint8_t b) { PutTextCodePoint(StrayByteChar(b)); });
        if (!config_.scsEbcdic && page_.column > 0) FlushLine();
    }
    return true;
}

char32_t PagePrinter::StrayByteChar(uint8_t byte) {
    if (!codePage_ || codePageCharSet_ != config_.fontCharSet) {
        codePage_ = BuildCodePageTable(config_.fontCharSet);
        codePageCharSet_ = config_.fontCharSet;
    }
    return (*codePage_)[byte];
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
    dc->TextOut(config_.leftMargin, config_.topMargin + page_.currentLine * page_.lineHeight,
                std::string_view(text, length > 0 ? std::size_t(length) : 0));
    int32_t drawn = page_.currentLine++;
    if (drawn >= page_.pageLines) {
        NewPage();
        ClearPageMemory();
        page_.currentLine = 0;
    }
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
        int32_t chars = 0;
        for (int32_t i = 0; i < n; i += CharBytes(s + i, n - i, utf8))
            ++chars;
        return chars * page_.charWidth;
    };
    int32_t end = length;
    if (!keepTail)
        while (end > 0 && text[end - 1] == ' ')
            --end;
    if (!keepTail && width(text, end) <= limit) {
        DrawLine(text, length);
        return 0;
    }
    int32_t start = 0, pieceWidth = 0, chars = 0, pieceChars = 0;
    for (int32_t i = 0; i < end;) {
        int32_t n = CharBytes(text + i, end - i, utf8);
        int32_t w = width(text + i, n);
        if (i > start && pieceWidth + w > limit) {
            DrawLine(text + start, i - start);
            start = i, pieceWidth = 0, chars += pieceChars, pieceChars = 0;
        }
        pieceWidth += w;
        ++pieceChars;
        i += n;
    }
    if (!keepTail && end > start) DrawLine(text + start, end - start);
    if (!keepTail && end == 0) DrawLine(text, 0);
    return chars;
}

void PagePrinter::WrapFullBuffer() {
    int32_t done;
    if (!page_.utf8) {
        done = PrintWrapped(page_.lineBuffer.data(), page_.column, true);
    } else {
        int32_t n = EncodeUnicodeLine();
        done = PrintWrapped(page_.utf8Line.data(), n, true);
    }
    if (done <= 0) { // one piece wider than the whole buffer: print it all
        FlushLine();
        return;
    }
    int32_t rest = page_.column - done;
    std::copy_n(page_.lineBuffer.begin() + done, rest, page_.lineBuffer.begin());
    std::fill(page_.lineBuffer.begin() + rest, page_.lineBuffer.end(), ' ');
    if (page_.utf8) {
        std::copy_n(page_.unicodeLine.begin() + done, rest, page_.unicodeLine.begin());
        std::fill(page_.unicodeLine.begin() + rest, page_.unicodeLine.end(), U' ');
        page_.unicodeUsed = rest;
    }
    page_.column = rest;
}

namespace {

// Copies the printable ASCII (0x20 to 0x7F) from p on, at most `limit` bytes, to out;
// returns the bytes copied. Up to 8 bytes past them may be written too.
std::size_t CopyPrintableAscii(const unsigned char* p, std::size_t limit, char* out) {
    std::size_t i = 0;
    // Eight at a time: a byte of 0x80 or more, or one below 0x20 (whose subtraction
    // borrows), sets its high bit in the test.
    for (; i + 8 <= limit; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - 0x2020202020202020ull) | w) & 0x8080808080808080ull) break;
        std::memcpy(out + i, &w, 8);
    }
    for (; i < limit && p[i] >= 0x20 && p[i] < 0x80; ++i)
        out[i] = char(p[i]);
    return i;
}

// Text known to be whole UTF-8 characters, copied eight bytes at a time onto the line
// (`bytes` of it used, `chars` characters, 8 bytes more to spare) while they hold no
// control (below 0x20) and no 0xEF (the first byte of U+FEFF, which takes no column),
// each piece ending where a character ends, up to maxChars characters and never more
// than four bytes a character (were the data to be something else after all); returns
// the bytes taken from p. Stops 8 bytes before the end, where a character may go on in
// the next block.
std::size_t CopyCheckedUtf8(const unsigned char* p, std::size_t length, char* line, int32_t& bytes,
                            int32_t& chars, int32_t maxChars) {
    constexpr uint64_t HIGH = 0x8080808080808080ull, ONES = 0x0101010101010101ull;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 9 <= length) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            uint64_t x = w ^ (0xEF * ONES);
            if (((w - 0x20 * ONES) & ~w & HIGH) | ((x - ONES) & ~x & HIGH)) break;
            uint64_t follow = w & ~(w << 1) & HIGH; // bytes 10xxxxxx: inside a character
            int32_t k = 8;
            if ((p[i + 8] & 0xC0) == 0x80) { // the last character goes on: up to its start
                uint64_t starts = ~follow & HIGH;
                k = starts ? (63 - std::countl_zero(starts)) / 8 : 0;
                if (k == 0) break;
                follow &= (uint64_t(1) << (8 * k)) - 1;
            }
            int32_t n = k - std::popcount(follow);
            if (chars + n > maxChars || bytes + k > 4 * (chars + n)) break;
            std::memcpy(line + bytes, &w, 8);
            bytes += k;
            chars += n;
            i += std::size_t(k);
        }
    }
    return i;
}

} // namespace

void PagePrinter::PutUtf8Text(const char* text, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        if (page_.decoder.Idle() && page_.utf8Direct) {
            // Written on as UTF-8: runs of printable ASCII and whole characters, up to
            // the line's last column.
            char* out = page_.utf8Line.data();
            if (page_.utf8Checked) {
                i += CopyCheckedUtf8(p + i, length - i, out, page_.utf8Bytes, page_.column,
                                     LINE_BUFFER_SIZE - 1);
            }
            std::size_t room = std::size_t(LINE_BUFFER_SIZE - 1 - page_.column);
            std::size_t run =
                CopyPrintableAscii(p + i, std::min(room, length - i), out + page_.utf8Bytes);
            page_.column += int32_t(run);
            page_.utf8Bytes += int32_t(run);
            i += run;
            if (i == length) break;
            char32_t c;
            if (p[i] >= 0x80 && run < room) {
                if (int n = DecodeUtf8At(p + i, length - i, c)) {
                    if (c != 0xFEFF) { // (which takes no column)
                        char* to = out + page_.utf8Bytes;
                        to[0] = char(p[i]), to[1] = char(p[i + 1]);
                        if (n > 2) to[2] = char(p[i + 2]);
                        if (n > 3) to[3] = char(p[i + 3]);
                        page_.utf8Bytes += n;
                        ++page_.column;
                    }
                    i += std::size_t(n);
                    continue;
                }
            }
        } else if (page_.decoder.Idle() && page_.column >= 0) {
            char32_t* line = page_.unicodeLine.data();
            int32_t column = page_.column;
            while (i < length && column < LINE_BUFFER_SIZE - 1 && p[i] >= 0x20 && p[i] < 0x80)
                line[column++] = p[i++];
            page_.column = column;
            if (i == length) break;
            char32_t c;
            if (p[i] >= 0x80) {
                if (int n = DecodeUtf8At(p + i, length - i, c)) {
                    PutTextCodePoint(c);
                    i += std::size_t(n);
                    continue;
                }
            }
        }
        PutTextChar(p[i++]);
    }
}

// Tab, line feed and form feed, the same in every text encoding.
void PagePrinter::PutLineControl(uint8_t control) {
    switch (control) {
    case 0x09:
        page_.column = NextTabStop(page_.tabStops, page_.column);
        return;
    case 0x0a:
        FlushLine();
        return;
    case 0x0c:
        if (page_.column > 0) FlushLine();
        if (page_.currentLine > 0) page_.pageBreakPending = true;
        return;
    default:
        return;
    }
}

void PagePrinter::PutTextChar(uint8_t byte) {
    if (page_.utf8) {
        if (byte >= 0x20 && byte < 0x80 && page_.decoder.Idle() &&
            page_.column < LINE_BUFFER_SIZE - 1 && page_.column >= 0) {
            if (page_.utf8Direct)
                page_.utf8Line[std::size_t(page_.utf8Bytes++)] = char(byte);
            else
                page_.unicodeLine[std::size_t(page_.column)] = byte;
            ++page_.column;
            return;
        }
        // A byte that is not part of a character prints as the code page's character.
        page_.decoder.Feed(
            byte, [this](char32_t c) { PutTextCodePoint(c); },
            [this](uint8_t b) { PutTextCodePoint(StrayByteChar(b)); });
        return;
    }
    switch (byte) {
    case 0x00:
    case 0x0d:
        return;
    case 0x08:
        if (page_.column > 0) --page_.column;
        return;
    case 0x09:
    case 0x0a:
    case 0x0c:
        PutLineControl(byte);
        return;
    default:
        if (byte < 0x20) return;
        if (page_.column < 0) page_.column = 0;
        if (page_.wrap && page_.column >= LINE_BUFFER_SIZE) WrapFullBuffer();
        if (page_.column >= LINE_BUFFER_SIZE) page_.column = LINE_BUFFER_SIZE - 1;
        page_.lineBuffer[std::size_t(page_.column)] = char(byte);
        // Characters beyond the last position land on it; a wrapping queue keeps them
        // all, continuing the line on the next.
        if (page_.column < LINE_BUFFER_SIZE - 1 || page_.wrap) ++page_.column;
        return;
    }
}

// The same rules as for bytes, one character a column. U+FEFF (a byte order mark, or
// a zero-width no-break space) takes no column.
void PagePrinter::PutTextCodePoint(char32_t c) {
    if (page_.utf8Direct) {
        // A line written on as UTF-8 stays so while characters follow one another.
        if (c >= 0x20 && c != 0xFEFF && page_.column < LINE_BUFFER_SIZE - 1) {
            char* out = page_.utf8Line.data() + page_.utf8Bytes;
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | c >> 6);
                *out++ = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *out++ = char(0xE0 | c >> 12);
                *out++ = char(0x80 | (c >> 6 & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else {
                *out++ = char(0xF0 | c >> 18);
                *out++ = char(0x80 | (c >> 12 & 0x3F));
                *out++ = char(0x80 | (c >> 6 & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            }
            page_.utf8Bytes = int32_t(out - page_.utf8Line.data());
            ++page_.column;
            return;
        }
        if (c == 0x09) { // blanks up to the tab stop
            int32_t to = NextTabStop(page_.tabStops, page_.column);
            if (to >= page_.column && to < LINE_BUFFER_SIZE - 1) {
                std::memset(page_.utf8Line.data() + page_.utf8Bytes, ' ',
                            std::size_t(to - page_.column));
                page_.utf8Bytes += to - page_.column;
                page_.column = to;
                return;
            }
        }
        // A backspace, a tab back or the last column: the line is kept by column from
        // here on. Line ends and other controls leave the columns as they are.
        if (c == 0x08 || c == 0x09 || (c >= 0x20 && c != 0xFEFF)) MakeColumns();
    }
    if (c < 0x20) {

        switch (c) {
        case 0x08:
            // What lies past the column stays on the line, to be cleared with it.
            page_.unicodeUsed = std::max(page_.unicodeUsed, page_.column + 1);
            if (page_.column > 0) --page_.column;
            return;
        case 0x09:
        case 0x0a:
        case 0x0c:
            PutLineControl(uint8_t(c));
            return;
        default:
            return; // NUL, CR and the other controls
        }
    }
    if (c == 0xFEFF) return;
    if (page_.column < 0) page_.column = 0;
    if (page_.wrap && page_.column >= LINE_BUFFER_SIZE) WrapFullBuffer();
    if (page_.column >= LINE_BUFFER_SIZE) page_.column = LINE_BUFFER_SIZE - 1;
    page_.unicodeLine[std::size_t(page_.column)] = c;
    if (page_.column < LINE_BUFFER_SIZE - 1 || page_.wrap) ++page_.column;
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
    page_.utf8 = false;
    page_.utf8Checked = false;
    page_.wrap = false;
    const bool completed = !dc->Failed();
    context_.device.reset();
    return completed;
}

} // namespace lpd
