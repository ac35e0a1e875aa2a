// A page device that writes PDF files: the device context of the built-in printer.
//
// Coordinates are device dots at `dpi` from the top left of the printable area: the
// whole sheet on the built-in printer, the sheet less the printer's margins on a CUPS
// printer (PaperSize). Text is drawn in embedded font subsets (TrueType and CFF faces),
// found through fontconfig (so "Courier New" is Liberation Mono), with GDI metrics and
// whole-dot advances; bytes are shown as the glyphs of the font's code page (CodePage.h),
// a character the face lacks in a fallback face that has it. Each font is a
// Type0 font whose one-byte codes are the bytes themselves, with a ToUnicode map, so
// text extraction recovers the Unicode text at its positions. A UTF-8 font
// (FontSpec::utf8) is a Type0 font whose codes (one byte for the first 127 characters
// drawn, two bytes after them) are given out in the order its characters are first drawn; a
// character its face lacks is drawn in a fallback face that has it (FontLookup::ResolveFallback),
// a font of its own on the same baseline. Each page is written as soon as it ends, so memory stays
// flat however long the document is. Where the bytes go is the sink's matter (PdfSink): a file
// written under a hidden name that takes its own name only when EndDoc has written it whole
// (OutputFile), so no reader ever finds a truncated PDF under a document's name; or a print job
// fed page by page.
//
// The writer in parts: the fonts of the document (PdfFonts) and their embedding at its end
// (PdfFontEmbedding), the open page's content stream (PdfPageContent), and the file's
// structure of objects, streams, page tree and trailer (PdfFileWriter). The device takes
// the output caches' current generation when it is made (faces, code pages, font
// programs) and keeps it while it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/PageDevice.h"
#include "output/PdfFileWriter.h"
#include "output/PdfFonts.h"
#include "output/PdfPageContent.h"
#include "output/PdfShaping.h"
#include "output/PdfSink.h"

namespace lpd {

class OutputCaches;
struct OutputCacheSet;

struct PaperSize {
    double widthMm = 210, heightMm = 297;
    // The margins of the printable area, portrait; the whole sheet when all are 0.
    double leftMm = 0, topMm = 0, rightMm = 0, bottomMm = 0;
    // The paper of the user's locale (LC_PAPER): A4 in most places, Letter in the US.
    static PaperSize FromLocale();
};

class PdfPageDevice : public PageDevice {
  public:
    // Gives the file a document is written to, from its document name; an empty path
    // writes nothing. The file is created anew and never replaces an existing one; when
    // its name has been taken by the time the document ends, the namer is asked again.
    using FileNamer = FilePdfSink::FileNamer;

    // Faces, code pages and font programs come from `caches` (its current generation).
    PdfPageDevice(OutputCaches& caches, FileNamer namer, PaperSize paper = PaperSize::FromLocale(),
                  int32_t dpi = 600);
    // Documents go to `sink` (never null).
    PdfPageDevice(OutputCaches& caches, std::unique_ptr<PdfSink> sink, PaperSize paper,
                  int32_t dpi);
    ~PdfPageDevice() override;

    void ResetDC(Orientation orientation) override;
    int32_t LogPixelsY() override { return dpi_; }
    int32_t VertRes() override;
    int32_t HorzRes() override;
    TextMetrics SelectFont(const FontSpec& font) override;
    void TextOut(int32_t x, int32_t y, std::string_view bytes) override;
    int32_t TextExtent(std::string_view bytes) override;
    // One run with character spacing (pitch - advance) when every glyph of the run has
    // the same advance, as in fixed-pitch fonts; otherwise byte by byte.
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) override;
    void StartDoc(const std::string& documentName) override;
    void StartPage() override;
    void EndPage() override;
    void EndDoc() override;
    void AbortDoc() override;
    void SetNamingHook(NamingHook hook) override { naming_ = std::move(hook); }

    // The file of the last document: where it goes while open, where it went once ended;
    // empty when none could be created or it could not be written in full.
    const std::string& OutputPath() const { return path_; }
    // True when the last document could not be created or written in full (then no file
    // is left under any name).
    bool Failed() const override { return failed_ || file_.Failed(); }
    bool DocumentsAreFiles() const override { return sink_->IsFile(); }
    // Deflate level of page contents, 0 (none) to 9; fonts are always compressed.
    void SetCompression(int level) { file_.SetCompression(level); }

  private:
    void FlushPage();
    // Checks a run can be drawn (a document, a font with a face, something to draw) and
    // makes sure a page is open for it.
    bool ReadyToDraw(std::string_view text);
    // A length on the sheet, millimetres to dots.
    int32_t SheetDots(double mm) const;

    std::shared_ptr<OutputCacheSet> caches_; // the generation taken when made
    std::unique_ptr<PdfSink> sink_;
    NamingHook naming_;
    PaperSize paper_;
    int32_t dpi_;
    Orientation orientation_ = Orientation::Portrait;
    PdfFileWriter file_;
    PdfFonts fonts_;
    PdfPageContent content_;
    PdfShaping shaping_; // lines that must be shaped

    // The selected font: index into fonts_, with the font request it was made from.
    int current_ = -1;
    FontSpec currentSpec_;

    // The open document.
    std::string path_;
    bool failed_ = false; // it could not be begun or completed
    std::string title_;

    // The open page.
    bool pageOpen_ = false;
    bool pageDrawn_ = false;
    int32_t pageWidth_ = 0, pageHeight_ = 0; // the sheet, dots
};

} // namespace lpd
