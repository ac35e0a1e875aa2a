// A page device for tests: keeps every call (fonts, text at its dots, documents, pages)
// in order, with a configurable resolution, printable size and metrics per font.
//
//   RecordingPageDeviceFactory printers;          // knows "Printer A" and "Printer B"
//   printers.vertRes = 6600; printers.SetMetrics("Courier New", 71, {100, 0, 60});
//   ... run the page path with `printers` ...
//   auto pages = printers.Pages();                // the TextOut events of each page
//   EXPECT_EQ(pages[0][0].y, 70);
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/PageDevice.h"

namespace lpd::test {

struct PageEvent {
    enum Kind {
        CreateDC,
        ResetDC,
        SelectFont,
        TextOut,
        StartDoc,
        StartPage,
        EndPage,
        EndDoc,
        DeleteDC
    };
    Kind kind = CreateDC;
    std::string printer;
    int32_t x = 0, y = 0;                            // TextOut
    std::string text;                                // TextOut: the bytes; StartDoc: the name
    FontSpec font;                                   // SelectFont: the font; TextOut: font in use
    Orientation orientation = Orientation::Portrait; // ResetDC

    static PageEvent Make(Kind kind, const std::string& printer) {
        PageEvent e;
        e.kind = kind;
        e.printer = printer;
        return e;
    }
};

class RecordingPageDeviceFactory : public PageDeviceFactory {
  public:
    // Configuration: set before the code under test runs. Sizes are for portrait; a
    // landscape ResetDC swaps them.
    std::vector<std::string> printers{"Printer A", "Printer B"};
    int32_t logPixelsY = 600;
    int32_t vertRes = 6600;
    int32_t horzRes = 4800;
    // Metrics of a font not set with SetMetrics: height |h|, no leading, width |h| * 3 / 5.
    void SetMetrics(const std::string& face, int32_t height, TextMetrics m) {
        metrics_[{face, height}] = m;
    }
    TextMetrics MetricsFor(const FontSpec& f) const {
        auto it = metrics_.find({f.face, f.height});
        if (it != metrics_.end()) return it->second;
        int32_t h = std::abs(f.height);
        return {h, 0, h * 3 / 5};
    }

    // TextExtent: each character (of UTF-8 text when the font is UTF-8) as wide as
    // charWidths gives it, or as the font's maximum character width.
    std::map<char32_t, int32_t> charWidths;
    int32_t ExtentOf(const FontSpec& f, std::string_view text) const {
        int32_t width = 0;
        for (std::size_t i = 0; i < text.size();) {
            char32_t c = uint8_t(text[i]);
            std::size_t n = 1;
            if (f.utf8 && c >= 0xC0) {
                n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                c &= 0x3F >> (n - 1);
                for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
                    c = c << 6 | (uint8_t(text[i + k]) & 0x3F);
            }
            auto it = charWidths.find(c);
            width += it != charWidths.end() ? it->second : MetricsFor(f).maxCharWidth;
            i += n;
        }
        return width;
    }

    // What happened, across every device this factory created.
    std::vector<PageEvent> events;
    int liveDevices = 0;

    std::unique_ptr<PageDevice> CreateDC(const std::string& printerName) override {
        bool known = false;
        for (const auto& p : printers)
            known = known || p == printerName;
        if (!known) return nullptr;
        Push(PageEvent::Make(PageEvent::CreateDC, printerName));
        return std::make_unique<Device>(*this, printerName);
    }

    // The TextOut events of each page, page by page (between StartPage and EndPage;
    // text drawn outside a page is kept in a page of its own, so it is not lost).
    std::vector<std::vector<PageEvent>> Pages() const {
        std::vector<std::vector<PageEvent>> pages;
        bool open = false;
        for (const auto& e : events) {
            if (e.kind == PageEvent::StartPage) {
                pages.emplace_back();
                open = true;
            } else if (e.kind == PageEvent::EndPage) {
                open = false;
            } else if (e.kind == PageEvent::TextOut) {
                if (!open) {
                    pages.emplace_back();
                    open = true;
                }
                pages.back().push_back(e);
            }
        }
        return pages;
    }
    std::size_t Count(PageEvent::Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind;
        return n;
    }
    std::vector<PageEvent> TextOuts() const {
        std::vector<PageEvent> out;
        for (const auto& e : events)
            if (e.kind == PageEvent::TextOut) out.push_back(e);
        return out;
    }
    // Call sequence, one word per call, TextOut runs merged: "CreateDC ResetDC StartDoc ...".
    std::string Sequence() const {
        static const char* names[] = {"CreateDC",  "ResetDC", "SelectFont", "TextOut", "StartDoc",
                                      "StartPage", "EndPage", "EndDoc",     "DeleteDC"};
        std::string s;
        for (std::size_t i = 0; i < events.size(); ++i) {
            auto k = events[i].kind;
            if (k == PageEvent::SelectFont) continue;
            if (k == PageEvent::TextOut && i > 0 && !s.empty() &&
                s.compare(s.size() - 7, 7, "TextOut") == 0)
                continue;
            if (!s.empty()) s += ' ';
            s += names[k];
        }
        return s;
    }

  private:
    void Push(PageEvent e) { events.push_back(std::move(e)); }

    class Device : public PageDevice {
      public:
        Device(RecordingPageDeviceFactory& f, std::string name) : f_(f), name_(std::move(name)) {
            ++f_.liveDevices;
        }
        ~Device() override {
            --f_.liveDevices;
            f_.Push(PageEvent::Make(PageEvent::DeleteDC, name_));
        }
        void ResetDC(Orientation orientation) override {
            orientation_ = orientation;
            auto e = PageEvent::Make(PageEvent::ResetDC, name_);
            e.orientation = orientation;
            f_.Push(e);
        }
        int32_t LogPixelsY() override { return f_.logPixelsY; }
        int32_t VertRes() override {
            return orientation_ == Orientation::Landscape ? f_.horzRes : f_.vertRes;
        }
        int32_t HorzRes() override {
            return orientation_ == Orientation::Landscape ? f_.vertRes : f_.horzRes;
        }
        TextMetrics SelectFont(const FontSpec& font) override {
            font_ = font;
            auto e = PageEvent::Make(PageEvent::SelectFont, name_);
            e.font = font;
            f_.Push(e);
            return f_.MetricsFor(font);
        }
        void TextOut(int32_t x, int32_t y, std::string_view bytes) override {
            auto e = PageEvent::Make(PageEvent::TextOut, name_);
            e.x = x;
            e.y = y;
            e.text = std::string(bytes);
            e.font = font_;
            f_.Push(e);
        }
        int32_t TextExtent(std::string_view bytes) override { return f_.ExtentOf(font_, bytes); }
        void StartDoc(const std::string& documentName) override {
            auto e = PageEvent::Make(PageEvent::StartDoc, name_);
            e.text = documentName;
            f_.Push(e);
        }
        void StartPage() override { f_.Push(PageEvent::Make(PageEvent::StartPage, name_)); }
        void EndPage() override { f_.Push(PageEvent::Make(PageEvent::EndPage, name_)); }
        void EndDoc() override { f_.Push(PageEvent::Make(PageEvent::EndDoc, name_)); }

      private:
        RecordingPageDeviceFactory& f_;
        std::string name_;
        Orientation orientation_ = Orientation::Portrait;
        FontSpec font_;
    };

    std::map<std::pair<std::string, int32_t>, TextMetrics> metrics_;
};

} // namespace lpd::test
