// PDF output of the built-in printer: a small PDF writer of our own (no shaping, no
// per-glyph operators: one Tm and one Tj per TextOut), fast enough to lay out well over
// a thousand pages a second. This is the device; the fonts, the page content and the
// file structure are parts of their own.
#include "output/PdfPageDevice.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>

#include "output/CodePage.h"
#include "output/FontFace.h"
#include "output/OutputCaches.h"
#include "output/PdfFontEmbedding.h"
#include "output/PdfSyntax.h"

namespace lpd {

PaperSize PaperSize::FromLocale() {
    PaperSize p;
    locale_t loc = newlocale(LC_PAPER_MASK, "", locale_t(0));
    if (!loc) return p;
    // glibc gives the paper size in millimetres as the value of the pointer.
    auto h = int(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
    auto w = int(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
    freelocale(loc);
    if (w == 216 && h == 279) return {215.9, 279.4}; // US Letter, exactly
    if (w > 50 && w < 2000 && h > 50 && h < 2000) p = {double(w), double(h)};
    return p;
}

PdfPageDevice::PdfPageDevice(OutputCaches& caches, FileNamer namer, PaperSize paper, int32_t dpi)
    : PdfPageDevice(caches, std::make_unique<FilePdfSink>(std::move(namer)), paper, dpi) {}

PdfPageDevice::PdfPageDevice(OutputCaches& caches, std::unique_ptr<PdfSink> sink, PaperSize paper,
                             int32_t dpi)
    : caches_(caches.Take()), sink_(std::move(sink)), paper_(paper), dpi_(dpi > 0 ? dpi : 600),
      file_(*sink_, *caches_), fonts_(*caches_, file_, dpi_), content_(fonts_),
      shaping_(fonts_, content_, caches_->fonts) {}

PdfPageDevice::~PdfPageDevice() {
    if (file_.IsOpen()) EndDoc();
}

void PdfPageDevice::ResetDC(Orientation orientation) {
    orientation_ = orientation;
}

int32_t PdfPageDevice::SheetDots(double mm) const {
    return int32_t(std::lround(mm / 25.4 * dpi_));
}

// In landscape the sheet is turned a quarter anticlockwise: the portrait top edge is on
// the left, the portrait left edge at the bottom.
int32_t PdfPageDevice::VertRes() {
    const PaperSize& p = paper_;
    if (orientation_ == Orientation::Landscape)
        return SheetDots(p.widthMm) - SheetDots(p.leftMm) - SheetDots(p.rightMm);
    return SheetDots(p.heightMm) - SheetDots(p.topMm) - SheetDots(p.bottomMm);
}

int32_t PdfPageDevice::HorzRes() {
    const PaperSize& p = paper_;
    if (orientation_ == Orientation::Landscape)
        return SheetDots(p.heightMm) - SheetDots(p.topMm) - SheetDots(p.bottomMm);
    return SheetDots(p.widthMm) - SheetDots(p.leftMm) - SheetDots(p.rightMm);
}

TextMetrics PdfPageDevice::SelectFont(const FontSpec& spec) {
    // The page path selects its text font again around every line: keep that cheap.
    if (current_ < 0 || spec.height != currentSpec_.height || spec.weight != currentSpec_.weight ||
        spec.italic != currentSpec_.italic || spec.charSet != currentSpec_.charSet ||
        spec.utf8 != currentSpec_.utf8 || spec.face != currentSpec_.face) {
        current_ = fonts_.FontFor(spec);
        currentSpec_ = spec;
    }
    return fonts_.At(current_).metrics;
}

void PdfPageDevice::StartDoc(const std::string& documentName) {
    if (file_.IsOpen()) EndDoc();
    failed_ = false;
    if (!sink_->Open(documentName)) {
        failed_ = true;
        path_.clear();
        return;
    }
    path_ = sink_->Path();
    title_ = documentName;
    file_.Begin();
    fonts_.StartDocument();
}

void PdfPageDevice::StartPage() {
    if (!file_.IsOpen()) return;
    if (pageOpen_) EndPage();
    pageOpen_ = true;
    pageDrawn_ = false;
    const PaperSize& p = paper_;
    int32_t originX, originY;
    if (orientation_ == Orientation::Landscape) {
        pageWidth_ = SheetDots(p.heightMm);
        pageHeight_ = SheetDots(p.widthMm);
        originX = SheetDots(p.topMm);
        originY = SheetDots(p.rightMm);
    } else {
        pageWidth_ = SheetDots(p.widthMm);
        pageHeight_ = SheetDots(p.heightMm);
        originX = SheetDots(p.leftMm);
        originY = SheetDots(p.topMm);
    }
    content_.Begin(pageHeight_, originX, originY, dpi_);
}

bool PdfPageDevice::ReadyToDraw(std::string_view text) {
    if (!file_.IsOpen() || current_ < 0 || text.empty() || !fonts_.At(current_).file) return false;
    if (!pageOpen_) StartPage(); // drawing outside a page still lands on one
    pageDrawn_ = true;
    return true;
}

namespace {

// A byte font's text with characters its face lacks: it is drawn through the font's twin.
bool Lacks(const PdfFont& f, std::string_view bytes) {
    if (!f.lacksAny) return false;
    for (unsigned char b : bytes)
        if (f.lacking[b]) return true;
    return false;
}

} // namespace

void PdfPageDevice::TextOut(int32_t x, int32_t y, std::string_view bytes) {
    if (!ReadyToDraw(bytes)) return;
    const PdfFont& f = fonts_.At(current_);
    if (shaping_.Needed(current_, bytes))
        shaping_.Draw(f.unicode ? current_ : fonts_.TwinOf(current_), x, y,
                      f.unicode ? bytes : DecodeToUtf8(fonts_.CodePage(f.charSet), bytes));
    else if (f.unicode)
        content_.DrawUnicode(current_, x, y, bytes);
    else if (Lacks(f, bytes))
        content_.DrawUnicode(fonts_.TwinOf(current_), x, y,
                             DecodeToUtf8(fonts_.CodePage(f.charSet), bytes));
    else
        content_.DrawRun(current_, x, y, bytes, 0);
}

int32_t PdfPageDevice::TextExtent(std::string_view bytes) {
    if (current_ < 0) return -1;
    PdfFont& f = fonts_.At(current_);
    if (!f.file) return -1;
    if (shaping_.Needed(current_, bytes))
        return shaping_.Width(f.unicode ? current_ : fonts_.TwinOf(current_),
                              f.unicode ? bytes : DecodeToUtf8(fonts_.CodePage(f.charSet), bytes));
    int32_t width = 0;
    int font = current_;
    if (!f.unicode && Lacks(f, bytes)) {
        font = fonts_.TwinOf(current_);
        for (unsigned char b : bytes)
            width += fonts_.Lookup(font, fonts_.CodePage(f.charSet)[b]).advance;
        return width;
    }
    if (!f.unicode) {
        for (unsigned char b : bytes)
            width += f.advance[b];
        return width;
    }
    Utf8Decoder utf8;
    auto add = [&](char32_t c) { width += fonts_.Lookup(font, c).advance; };
    auto bad = [&](uint8_t b) { add(fonts_.CodePage(f.charSet)[b]); };
    for (unsigned char b : bytes)
        utf8.Feed(b, add, bad);
    utf8.Finish(bad);
    return width;
}

void PdfPageDevice::TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
    if (!file_.IsOpen() || current_ < 0 || bytes.empty()) return;
    const PdfFont& f = fonts_.At(current_);
    if (f.unicode || Lacks(f, bytes)) { // each byte as TextOut draws it
        PageDevice::TextOutAtPitch(x, y, bytes, pitch);
        return;
    }
    int32_t advance = f.advance[uint8_t(bytes[0])];
    for (unsigned char b : bytes) {
        if (f.advance[b] != advance) {
            PageDevice::TextOutAtPitch(x, y, bytes, pitch);
            return;
        }
    }
    if (!ReadyToDraw(bytes)) return;
    content_.DrawRun(current_, x, y, bytes, pitch - advance);
}

void PdfPageDevice::EndPage() {
    if (!file_.IsOpen() || !pageOpen_) return;
    FlushPage();
}

void PdfPageDevice::FlushPage() {
    pageOpen_ = false;
    file_.AddPage(pageWidth_ * 72.0 / dpi_, pageHeight_ * 72.0 / dpi_, content_.End());
    content_.Clear();
}

void PdfPageDevice::EndDoc() {
    if (!file_.IsOpen()) return;
    // A page started but never drawn on is not a sheet (the page path starts the next
    // page before it knows whether text follows); a drawn one is kept.
    if (pageOpen_) {
        if (pageDrawn_)
            FlushPage();
        else
            pageOpen_ = false;
    }
    // A PDF file needs a page: a document without any gets one blank sheet.
    if (file_.PageCount() == 0) {
        StartPage();
        FlushPage();
    }
    EmbedFonts(fonts_, file_, caches_->fontPrograms);
    file_.End(pdf::TextString(title_, caches_->codePages.Table(0)));
    // Complete: the document takes its name (a file) or is printed (a job). The naming
    // hook serves this document only.
    NamingHook naming = std::move(naming_);
    naming_ = nullptr;
    if (file_.Failed() || !sink_->Close(naming)) {
        sink_->Discard();
        failed_ = true;
        path_.clear();
        return;
    }
    path_ = sink_->Path();
}

void PdfPageDevice::AbortDoc() {
    naming_ = nullptr;
    if (!file_.IsOpen()) return;
    file_.Drop();
    pageOpen_ = false;
    content_.Clear();
    sink_->Discard();
    path_.clear();
}

} // namespace lpd
