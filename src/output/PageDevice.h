// The page device seen by the formatted print path: a printer device context with
// fonts, metrics and text drawn at device dots (CreateDC .. DeleteDC).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/PrintSpooler.h"

namespace lpd {

// CreateFont arguments that the print paths use.
struct FontSpec {
    int32_t height = 0;  // negative: character height in dots; positive: cell height
    int32_t weight = 0;  // 0 default, 400 normal, 700 bold
    int32_t italic = 0;  // 1 italic
    uint8_t charSet = 0; // Windows character set value (0 ANSI, 204 Cyrillic, ...)
    std::string face;    // face name, e.g. "Courier New"
    // The text drawn in this font is UTF-8, not bytes of the character set's code page:
    // every character the face has prints as its glyph, and one it lacks comes from
    // another face on the machine that has it.
    bool utf8 = false;
};

// GetTextMetrics results.
struct TextMetrics {
    int32_t height = 0;          // tmHeight
    int32_t externalLeading = 0; // tmExternalLeading
    int32_t maxCharWidth = 0;    // tmMaxCharWidth
};

class PageDevice {
  public:
    virtual ~PageDevice() = default;
    // ResetDC with the orientation; later size queries reflect it.
    virtual void ResetDC(Orientation orientation) = 0;
    virtual int32_t LogPixelsY() = 0; // GetDeviceCaps(LOGPIXELSY)
    virtual int32_t VertRes() = 0;    // GetDeviceCaps(VERTRES): printable height in dots
    virtual int32_t HorzRes() = 0;    // GetDeviceCaps(HORZRES): printable width in dots
    // CreateFont + SelectObject; returns the metrics of the selected font.
    virtual TextMetrics SelectFont(const FontSpec& font) = 0;
    // TextOut: bytes in the selected font's character set, at device dots from the top
    // left of the printable area.
    virtual void TextOut(int32_t x, int32_t y, std::string_view bytes) = 0;
    // GetTextExtentPoint32's width: how far TextOut of these bytes in the selected font
    // advances, in dots; -1 when the device cannot tell (callers then count each
    // character as the font's maximum character width).
    virtual int32_t TextExtent(std::string_view bytes) {
        (void)bytes;
        return -1;
    }
    // Code-page text only. Each byte drawn on its own as by TextOut, byte i at x + i * pitch,
    // whatever the glyphs' own advances (the fixed columns of SCS data). A device that can place a
    // run at a fixed pitch in one operation overrides this; the result must look the same.
    virtual void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            TextOut(x + int32_t(i) * pitch, y, bytes.substr(i, 1));
    }
    virtual void StartDoc(const std::string& documentName) = 0;
    virtual void StartPage() = 0;
    virtual void EndPage() = 0;
    virtual void EndDoc() = 0;
    // AbortDoc: the open document is dropped, nothing of it printed or kept (a job
    // removed while it prints). A device that cannot drop a document ends it.
    virtual void AbortDoc() { EndDoc(); }
    // Called from EndDoc before the document takes its final name, by devices whose
    // documents are files; other devices never call it.
    virtual void SetNamingHook(NamingHook) {}
    // After StartDoc: true when the document could not be begun (nothing of it will be
    // printed or kept). After EndDoc: true when it could not be completed. A device that
    // cannot tell never fails; a device that wraps another passes both questions on.
    virtual bool Failed() const { return false; }
    // True when the documents are files (the built-in printer): one that failed left
    // nothing behind, neither a file nor anything printed.
    virtual bool DocumentsAreFiles() const { return false; }
};

// A device that passes every call on to another. A wrapper derives from it and
// overrides only what it adds, so every question (text extents, failures, whether
// documents are files) still reaches the device that can answer it.
class ForwardingPageDevice : public PageDevice {
  public:
    explicit ForwardingPageDevice(std::unique_ptr<PageDevice> inner) : inner_(std::move(inner)) {}

    void ResetDC(Orientation orientation) override { inner_->ResetDC(orientation); }
    int32_t LogPixelsY() override { return inner_->LogPixelsY(); }
    int32_t VertRes() override { return inner_->VertRes(); }
    int32_t HorzRes() override { return inner_->HorzRes(); }
    TextMetrics SelectFont(const FontSpec& font) override { return inner_->SelectFont(font); }
    void TextOut(int32_t x, int32_t y, std::string_view bytes) override {
        inner_->TextOut(x, y, bytes);
    }
    int32_t TextExtent(std::string_view bytes) override { return inner_->TextExtent(bytes); }
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) override {
        inner_->TextOutAtPitch(x, y, bytes, pitch);
    }
    void StartDoc(const std::string& documentName) override { inner_->StartDoc(documentName); }
    void StartPage() override { inner_->StartPage(); }
    void EndPage() override { inner_->EndPage(); }
    void EndDoc() override { inner_->EndDoc(); }
    void AbortDoc() override { inner_->AbortDoc(); }
    void SetNamingHook(NamingHook hook) override { inner_->SetNamingHook(std::move(hook)); }
    bool Failed() const override { return inner_->Failed(); }
    bool DocumentsAreFiles() const override { return inner_->DocumentsAreFiles(); }

  protected:
    PageDevice& Inner() { return *inner_; }

  private:
    std::unique_ptr<PageDevice> inner_;
};

// CreateDC for a named printer; null when the printer cannot be opened.
class PageDeviceFactory {
  public:
    virtual ~PageDeviceFactory() = default;
    virtual std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) = 0;
};

// MulDiv: a * b / c rounded to the nearest integer.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t p = int64_t(a) * b;
    int64_t q =
        (p >= 0) == (c > 0) ? (p + (c > 0 ? c : -c) / 2) / c : (p - (c > 0 ? c : -c) / 2) / c;
    return int32_t(q);
}

} // namespace lpd
