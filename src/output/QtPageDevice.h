// The page device of the system's printers: a QPrinter (which prints through CUPS)
// drawn with QPainter in device dots. Fonts, metrics and glyphs are those of the PDF
// device (FontFace: fontconfig, GDI metrics, whole-dot advances), drawn as one
// glyph run per TextOut, so both devices put every character on the same dot. UTF-8
// text (FontSpec::utf8) draws the characters the face lacks in the fallback faces the
// PDF device uses, one glyph run per face. A line that must be shaped (right-to-left
// text, joined or reordered scripts, combining marks) is laid out by Qt's text layout.
// Like the PDF device it takes the output caches' current generation when it is made
// and keeps it while it lives.
// Needs a QGuiApplication.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/PageDevice.h"

class QPrinter;
class QPainter;
class QRawFont;
class QString;
class QTextLayout;

namespace lpd {

class OutputCaches;
class FontFace;
struct OutputCacheSet;

class QtPageDevice : public PageDevice {
  public:
    // printerName: a CUPS destination. outputPdf, when not empty, makes Qt write the
    // document into that PDF file instead of printing it (tests, benchmarks). Faces,
    // code pages and Qt's font families come from `caches`.
    QtPageDevice(OutputCaches& caches, const std::string& printerName,
                 const std::string& outputPdf = {});
    ~QtPageDevice() override;

    void ResetDC(Orientation orientation) override;
    int32_t LogPixelsY() override;
    int32_t VertRes() override;
    int32_t HorzRes() override;
    TextMetrics SelectFont(const FontSpec& font) override;
    void TextOut(int32_t x, int32_t y, std::string_view bytes) override;
    int32_t TextExtent(std::string_view bytes) override;
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) override;
    void StartDoc(const std::string& documentName) override;
    void StartPage() override;
    void EndPage() override;
    void EndDoc() override;

  private:
    struct Font;
    struct Glyph;
    bool BeginSheet();
    // A UTF-8 font's character: which of the font's faces draws it, and how.
    const Glyph& Lookup(Font& f, char32_t c);
    template <typename Each>
    void ForEachChar(const Font& f, std::string_view utf8, Each each) const;
    void DrawUnicode(int32_t x, int32_t y, std::string_view utf8);
    void DrawRun(int32_t x, int32_t y, std::string_view bytes, int32_t pitch);
    // Lines that must be shaped (TextShaper's NeedsShaping) go through Qt's text layout.
    bool Shaped(const Font& f, std::string_view bytes) const;
    QString Text(const Font& f, std::string_view bytes) const;
    void Layout(Font& f, std::string_view bytes, QTextLayout& layout);
    void DrawLayout(int32_t x, int32_t y, std::string_view bytes);
    // A face of the file fontconfig chose, as Qt's font database knows it.
    QRawFont RawFontFor(const FontFace& tt, double em);

    std::shared_ptr<OutputCacheSet> caches_; // the generation taken when made
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    std::vector<std::unique_ptr<Font>> fonts_;
    Font* current_ = nullptr;
    FontSpec currentSpec_;
    bool docStarted_ = false;
    bool pageOpen_ = false;   // between StartPage and EndPage
    bool sheetBegun_ = false; // the open page exists on the device (drawn on or ended)
};

// CreateDC for the CUPS destinations through Qt's print support; null for a printer Qt
// does not know, or without a QGuiApplication.
class QtPageDeviceFactory : public PageDeviceFactory {
  public:
    explicit QtPageDeviceFactory(OutputCaches& caches) : caches_(caches) {}
    std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) override;

  private:
    OutputCaches& caches_;
};

} // namespace lpd
