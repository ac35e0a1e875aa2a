// Page content of the PDF writer: text runs, their positions and the operators that
// select their fonts.
#include "output/PdfPageContent.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "output/FontFace.h"
#include "output/PdfFonts.h"
#include "output/PdfGlyphFont.h"
#include "output/PdfSyntax.h"

namespace lpd {

using pdf::AppendInt;
using pdf::AppendReal;

void PdfPageContent::Begin(int32_t sheetHeight, int32_t originX, int32_t originY, int32_t dpi) {
    sheetHeight_ = sheetHeight;
    originX_ = originX;
    originY_ = originY;
    pageFont_ = -1;
    pageCharSpacing_ = 0;
    pageRender_ = -1;
    glyphFont_ = -1;
    textKnown_ = false;
    content_.clear();
    // Work in dots, y upwards from the bottom of the sheet.
    content_ += "q ";
    AppendReal(content_, 72.0 / dpi);
    content_ += " 0 0 ";
    AppendReal(content_, 72.0 / dpi);
    content_ += " 0 0 cm BT\n";
}

const std::string& PdfPageContent::End() {
    content_ += "ET Q\n";
    return content_;
}

namespace {

// A byte of a PDF literal string.
void AppendStringByte(std::string& c, uint8_t b) {
    switch (b) {
    case '(':
    case ')':
    case '\\':
        c += '\\';
        c += char(b);
        break;
    case '\r':
        c += "\\r";
        break;
    case '\n':
        c += "\\n";
        break;
    default:
        c += char(b);
    }
}

} // namespace

void PdfPageContent::DrawRun(int font, int32_t x, int32_t y, std::string_view bytes,
                             int32_t charSpacing) {
    PdfFont& f = fonts_.At(font);
    std::string& c = content_;
    SetPageFont(font);
    textKnown_ = false;
    if (charSpacing != pageCharSpacing_) {
        AppendInt(c, charSpacing);
        c += " Tc ";
        pageCharSpacing_ = charSpacing;
    }
    c += "1 0 0 1 ";
    AppendInt(c, (long long)originX_ + x);
    c += ' ';
    AppendInt(c, (long long)sheetHeight_ - originY_ - y - f.ascent);
    c += " Tm(";
    for (unsigned char b : bytes) {
        f.usedBytes[b] = true;
        AppendStringByte(c, b);
    }
    c += ")Tj\n";
}

namespace {

// `v` as AppendReal writes it, and the value a reader takes from what was written.
double AppendRealRead(std::string& c, double v) {
    const size_t at = c.size();
    AppendReal(c, v);
    double read = 0;
    std::from_chars(c.data() + at, c.data() + c.size(), read);
    return read;
}

} // namespace

// The glyphs as two-byte codes in literal strings of TJ arrays, the numbers between them
// moving the pen from where the widths of the glyph font (and the character spacing)
// leave it to where the glyph goes. A line's runs follow one another from one text
// matrix: a run that starts where the last one ended needs no position, one in the same
// font not even a font. Glyphs of a fixed-pitch face at whole-dot advances are drawn
// with the character spacing that makes its width whole dots, so they need no numbers;
// glyphs above or below the baseline go there by text rise.
void PdfPageContent::DrawGlyphs(int resource, double em, double x, double baseline,
                                const std::vector<PdfPlacedGlyph>& glyphs, bool wholeDots) {
    if (glyphs.empty() || em <= 0) return;
    PdfFont& f = fonts_.At(resource);
    fonts_.Use(resource);
    const PdfGlyphFont& glyphFont = *f.glyphFont;
    const double toDots = em / 1000.0;
    std::string& c = content_;
    if (glyphFont_ != resource || glyphEm_ != em) {
        c += '/';
        c += f.name;
        c += ' ';
        AppendReal(c, em);
        c += " Tf";
        pageFont_ = -1; // the size is the run's: the next font is set again
        glyphFont_ = resource;
        glyphEm_ = em;
        if (pageRender_ != 0) {
            c += " 0 Tr";
            pageRender_ = 0;
        }
        c += '\n';
    } else if (pageRender_ != 0) {
        c += "0 Tr\n";
        pageRender_ = 0;
    }
    const double left = originX_ + x;
    const double base = sheetHeight_ - originY_ - baseline;
    double spacing = 0;
    if (wholeDots) {
        fonts_.UseGlyph(resource, glyphs[0].glyph, glyphs[0].text);
        const double width = glyphFont.Width(glyphs[0].glyph) * toDots;
        spacing = std::round(width) - width;
    }
    char number[32];
    const auto r =
        std::to_chars(number, number + sizeof number, spacing, std::chars_format::fixed, 4);
    std::from_chars(number, r.ptr, spacing);
    if (spacing != pageCharSpacing_) {
        pageCharSpacing_ = AppendRealRead(c, spacing);
        c += " Tc\n";
    }
    if (!(textKnown_ && textY_ == base)) {
        c += "1 0 0 1 ";
        AppendReal(c, left + glyphs[0].x);
        c += ' ';
        AppendReal(c, base);
        c += " Tm\n";
        // (a reader places text where the written numbers say)
        textX_ = left + glyphs[0].x;
        textY_ = base;
        textKnown_ = true;
    }
    const double toThousandths = 1000.0 / em;
    double pen = textX_; // where the next glyph goes without a number before it
    double rise = 0;
    bool open = false; // a TJ array is open
    bool inString = false;
    auto close = [&] {
        if (inString) c += ')';
        if (open) c += "]TJ\n";
        open = inString = false;
    };
    for (const PdfPlacedGlyph& g : glyphs) {
        bool mapped = fonts_.UseGlyph(resource, g.glyph, g.text);
        bool actual = !mapped && !g.text.empty();
        if (open && (actual || g.y != rise)) close();
        if (g.y != rise) {
            rise = AppendRealRead(c, g.y);
            c += " Ts\n";
        }
        if (actual) BeginActualText(g.text);
        if (!open) {
            c += '[';
            open = true;
        }
        // (a hundredth of a dot is no difference: the widths are rounded to hundredths
        // of a thousandth of the em)
        const double off = pen - (left + g.x);
        if (off > 0.01 || off < -0.01) {
            const double adjust = off * toThousandths;
            if (inString) c += ')';
            inString = false;
            pen -= AppendRealRead(c, adjust) / toThousandths;
        }
        if (!inString) {
            c += '(';
            inString = true;
        }
        AppendStringByte(c, uint8_t(g.glyph >> 8));
        AppendStringByte(c, uint8_t(g.glyph & 0xFF));
        pen += glyphFont.Width(g.glyph) * toDots + pageCharSpacing_;
        if (actual) {
            close();
            c += "EMC\n";
        }
    }
    close();
    if (rise != 0) c += "0 Ts\n";
    textX_ = pen;
}

// The text in UTF-16BE with its byte order mark, as a literal string.
void PdfPageContent::BeginActualText(std::u32string_view text) {
    std::string& c = content_;
    c += "/Span << /ActualText (\xFE\xFF";
    auto unit = [&](uint32_t u) {
        AppendStringByte(c, uint8_t(u >> 8));
        AppendStringByte(c, uint8_t(u & 0xFF));
    };
    for (char32_t ch : text) {
        if (ch >= 0x10000) { // a surrogate pair
            const uint32_t v = uint32_t(ch) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(uint32_t(ch));
        }
    }
    c += ") >> BDC\n";
}

void PdfPageContent::EndActualText() {
    content_ += "EMC\n";
}

void PdfPageContent::SetPageFont(int font) {
    content_ += FontOperators(font);
}

const std::string& PdfPageContent::FontOperators(int font) {
    std::string& c = fontOperators_;
    c.clear();
    if (pageFont_ == font) return c;
    fonts_.Use(font);
    PdfFont& f = fonts_.At(font);
    if (f.select.empty()) { // "/F1 71 Tf", made once: a text run switches faces often
        f.select = '/' + f.name + ' ';
        AppendReal(f.select, f.em);
        f.select += " Tf";
    }
    c += f.select;
    glyphFont_ = -1;
    // Rendering mode: fill, or fill and stroke for a bold made from a regular face;
    // written only when it changes, as a text run switches faces often.
    if (f.fakeBold) {
        c += ' ';
        AppendReal(c, f.em / 30);
        c += " w 2 Tr";
        pageRender_ = 2;
    } else if (pageRender_ != 0) {
        c += " 0 Tr";
        pageRender_ = 0;
    }
    c += '\n';
    pageFont_ = font;
    return c;
}

// Runs of characters of one font are one Tj each; a character of another font (a
// fallback face) starts a new run at the pen position, which advances by the whole-dot
// advance of each character. A character no face has leaves a gap.
void PdfPageContent::DrawUnicode(int font, int32_t x, int32_t y, std::string_view utf8) {
    const int main = font;
    PdfFont& mainFont = fonts_.At(main);
    const long long baseline = (long long)sheetHeight_ - originY_ - y - mainFont.ascent;
    textKnown_ = false;
    // The line's operators are put together in run_ and go into the page in one piece.
    // Codes, escaped for a PDF string, take at most four bytes a character, for at most
    // one character a byte of text; a change of font makes sure of room for itself and
    // for the rest (`left`: bytes of text not yet read).
    constexpr size_t FONT_CHANGE = 192; // ")Tj", the font, the position: at most
    if (run_.size() < utf8.size() * 4 + FONT_CHANGE) run_.resize(utf8.size() * 4 + FONT_CHANGE);
    char* out = run_.data();
    size_t left = utf8.size();
    int32_t pen = x;
    int runFont = -1;
    auto put3 = [&](const char* s3) { out[0] = s3[0], out[1] = s3[1], out[2] = s3[2], out += 3; };
    auto putInt = [&](long long v) { out = std::to_chars(out, out + 24, v).ptr; };
    auto endRun = [&] {
        if (runFont >= 0) {
            put3(")Tj");
            *out++ = '\n';
        }
        runFont = -1;
    };
    auto putByte = [&](uint8_t b) {
        if (b == '(' || b == ')' || b == '\\') {
            *out++ = '\\';
            *out++ = char(b);
        } else if (b == '\r') {
            *out++ = '\\', *out++ = 'r';
        } else if (b == '\n') {
            *out++ = '\\', *out++ = 'n';
        } else {
            *out++ = char(b);
        }
    };
    auto putDrawn = [&](const PdfDrawn& d) {
        if (d.font == runFont && d.byte) { // (a character no face has has no byte)
            *out++ = d.byte;
            pen += d.advance;
            return;
        }
        if (d.font < 0) {
            endRun();
            pen += d.advance;
            return;
        }
        if (d.font != runFont) {
            // After a run the text position is where the pen is (the widths are the
            // whole-dot advances, and no character spacing is in force): a run that
            // follows at once needs no new position.
            bool placed = runFont >= 0;
            const std::string& select = FontOperators(d.font);
            size_t used = size_t(out - run_.data());
            size_t need = used + FONT_CHANGE + select.size() + left * 4;
            if (run_.size() < need) {
                run_.resize(need);
                out = run_.data() + used;
            }
            endRun();
            std::memcpy(out, select.data(), select.size());
            out += select.size();
            if (!placed) {
                if (pageCharSpacing_ != 0) {
                    std::memcpy(out, "0 Tc ", 5);
                    out += 5;
                    pageCharSpacing_ = 0;
                }
                std::memcpy(out, "1 0 0 1 ", 8);
                out += 8;
                putInt((long long)originX_ + pen);
                *out++ = ' ';
                putInt(baseline);
                put3(" Tm");
            }
            *out++ = '(';
            runFont = d.font;
        }
        if (d.code < PDF_ONE_BYTE_CODES) {
            putByte(uint8_t(d.code));
        } else {
            uint16_t code = uint16_t(0x8000 + d.code - PDF_ONE_BYTE_CODES);
            putByte(uint8_t(code >> 8));
            putByte(uint8_t(code & 0xFF));
        }
        pen += d.advance;
    };
    // Characters below U+0100 are looked up once per font and then read straight from
    // its first block.
    const std::array<PdfDrawn, 256>* latin = nullptr;
    auto put = [&](char32_t ch) {
        if (ch < 0x100) {
            if (!latin) {
                fonts_.Lookup(main, 0x20);
                latin = mainFont.drawn[0].get();
            }
            const PdfDrawn& d = (*latin)[ch];
            putDrawn(d.font != PDF_NOT_LOOKED_UP ? d : fonts_.Lookup(main, ch));
            return;
        }
        // A character seen before is read straight from its block.
        size_t block = size_t(ch >> 8);
        if (block < mainFont.drawn.size() && mainFont.drawn[block]) {
            const PdfDrawn& d = (*mainFont.drawn[block])[ch & 0xFF];
            if (d.font != PDF_NOT_LOOKED_UP) {
                putDrawn(d);
                return;
            }
        }
        putDrawn(fonts_.Lookup(main, ch));
    };
    if (!mainFont.codePage) mainFont.codePage = &fonts_.CodePage(mainFont.charSet);
    const auto& table = *mainFont.codePage;
    Utf8Decoder decoder;
    auto bad = [&](uint8_t b) { put(table[b]); };
    fonts_.Lookup(main, 0x20);
    latin = mainFont.drawn[0].get();
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    // The common case in one place, with the run's end and the pen kept in registers: a
    // character looked up before, of the running font, whose one-byte code needs no
    // escape. Everything else goes through put with them stored.
    char* o = out;
    int32_t at = pen;
    size_t i = 0;
    auto slow = [&](auto&& step) {
        out = o, pen = at, left = n - i;
        step();
        o = out, at = pen;
    };
    while (i < n) {
        const unsigned char b = bytes[i];
        const PdfDrawn* d;
        size_t len = 1;
        if (b < 0x80) {
            d = &(*latin)[b];
        } else {
            char32_t c;
            len = size_t(DecodeUtf8At(bytes + i, n - i, c));
            if (len == 0) {
                // Not a whole character: the decoder tells which of the bytes are errors.
                slow([&] {
                    do
                        decoder.Feed(bytes[i++], put, bad);
                    while (i < n && !decoder.Idle());
                });
                continue;
            }
            const auto& block = mainFont.drawn[c >> 8]; // (all blocks are there once looked up)
            if (!block || (*block)[c & 0xFF].font == PDF_NOT_LOOKED_UP) {
                slow([&] { put(c); });
                i += len;
                continue;
            }
            d = &(*block)[c & 0xFF];
        }
        if (d->font == runFont && d->byte) { // a character looked up has a font >= 0
            *o++ = d->byte;
            at += d->advance;
        } else if (d->font != PDF_NOT_LOOKED_UP) {
            slow([&] { putDrawn(*d); });
        } else {
            slow([&] { put(b); });
        }
        i += len;
    }
    out = o, pen = at, left = 0;
    decoder.Finish(bad);
    endRun();
    content_.append(run_.data(), size_t(out - run_.data()));
}

} // namespace lpd
