// Shaped lines written as PDF text operators.
#include "output/PdfShapedText.h"

#include <charconv>
#include <cmath>

namespace lpd {

namespace {

// Prints at most three decimals and trims the rest: 12.500 becomes 12.5, 3.000 becomes 3, and
// -0.0004, printed as -0.000, becomes 0. The fixed format keeps exponents out, which PDF numbers
// do not allow.
void AppendNumber(std::string& s, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    char* end = r.ptr;
    // The point is always printed, so trimming stops there and 100.000 keeps its whole part.
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.') --end;
    if (end - buf == 2 && buf[0] == '-' && buf[1] == '0') { // "-0"
        s += '0';
        return;
    }
    s.append(buf, end);
}

void AppendHex(std::string& s, uint32_t v, int digits) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        s += HEX[(v >> (4 * i)) & 0xF];
}

// Beyond U+FFFF a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
void AppendUtf16(std::string& s, char32_t c) {
    if (c >= 0x10000) {
        uint32_t v = uint32_t(c) - 0x10000;
        AppendHex(s, 0xD800 + (v >> 10), 4);
        AppendHex(s, 0xDC00 + (v & 0x3FF), 4);
    } else {
        AppendHex(s, uint32_t(c), 4);
    }
}

// A glyph's advance in dots: whole dots in a fixed-pitch face, as GDI rounds them.
double AdvanceDots(int32_t units, double scale, bool fixed) {
    double dots = units * scale;
    return fixed ? std::round(dots) : dots;
}

} // namespace

// Adds the advances with the same rounding as AppendShapedLine, so a measured line matches the
// drawn one; glyph offsets do not count.
double ShapedLineWidth(const ShapedLine& line, ShapedTextFonts& fonts) {
    double width = 0;
    for (const ShapedRun& run : line.runs) {
        const double scale = fonts.Em(run.face) / fonts.UnitsPerEm(run.face);
        const bool fixed = fonts.FixedPitch(run.face);
        for (uint32_t k = 0; k < run.glyphCount; ++k)
            width += AdvanceDots(line.glyphs[run.firstGlyph + k].advance, scale, fixed);
    }
    return width;
}

double AppendShapedLine(std::string& content, const ShapedLine& line, std::u32string_view text,
                        double x, double baseline, ShapedTextFonts& fonts) {
    double pen = x;
    std::string& c = content;
    for (const ShapedRun& run : line.runs) {
        const double em = fonts.Em(run.face);
        const int upem = fonts.UnitsPerEm(run.face);
        const double scale = em / upem;
        const bool fixed = fonts.FixedPitch(run.face);
        const ShapedGlyph* glyphs = line.glyphs.data() + run.firstGlyph;
        // The text each glyph stands for, known to the font's map, or not.
        bool ownText = run.rtl;
        // This pass runs over the whole run before anything is written, since the marked content
        // has to open ahead of the text. It does not stop at the first refusal: UseGlyph must hear
        // of each drawn glyph.
        for (uint32_t k = 0; k < run.glyphCount; ++k) {
            const ShapedGlyph& g = glyphs[k];
            if (g.glyph == 0) continue;
            std::u32string_view t;
            if (g.firstOfCluster) t = text.substr(g.cluster, g.clusterEnd - g.cluster);
            if (!fonts.UseGlyph(run.face, g.glyph, t)) ownText = true;
        }
        if (ownText) {
            // FEFF is the byte order mark that makes the string UTF-16, high byte first.
            c += "/Span<</ActualText<FEFF";
            for (uint32_t i = run.start; i < run.end; ++i)
                AppendUtf16(c, text[i]);
            c += ">>>BDC\n";
        }
        c += fonts.Select(run.face);
        c += "1 0 0 1 ";
        // Tm is absolute, so a run starts at the pen wherever the previous TJ ended.
        AppendNumber(c, pen);
        c += ' ';
        AppendNumber(c, baseline);
        c += " Tm[";
        // TJ: after each glyph the pen moves by its declared width less the adjustment
        // (thousandths of the em); the offset of a glyph moves it alone.
        double pending = 0; // adjustment owed before the next glyph, thousandths
        double rise = 0;    // Ts in force, dots
        bool open = false;  // a hex string is open
        auto flush = [&] {
            if (open) c += '>';
            open = false;
            if (std::fabs(pending) >= 0.001) AppendNumber(c, pending);
            pending = 0;
        };
        for (uint32_t k = 0; k < run.glyphCount; ++k) {
            const ShapedGlyph& g = glyphs[k];
            const double advance = AdvanceDots(g.advance, scale, fixed);
            pen += advance;
            if (g.glyph == 0) { // leaves its room
                // TJ subtracts its numbers, so a negative one moves right: 30 dots at an em of 60
                // is -500.
                pending -= advance * 1000 / em;
                continue;
            }
            const double dx = g.xOffset * scale, dy = g.yOffset * scale;
            // Ts cannot stand inside a TJ array, so the array is closed and a new one begun.
            if (std::fabs(dy - rise) >= 0.001) {
                flush();
                c += "]TJ ";
                AppendNumber(c, dy);
                c += " Ts[";
                rise = dy;
            }
            pending -= dx * 1000 / em;
            if (std::fabs(pending) >= 0.001) flush();
            if (!open) c += '<';
            open = true;
            AppendHex(c, g.glyph, 4);
            const double declared = fonts.DeclaredAdvance(run.face, g.glyph) * scale;
            // Takes the offset back and corrects the width. With em 100, declared 40, advance 42
            // and dx 5, -50 goes before the glyph and +30 after: net -20, the 2 dots missing.
            pending += (declared - advance + dx) * 1000 / em;
        }
        // An adjustment still pending is dropped, as the next run sets its own position.
        if (open) c += '>';
        c += "]TJ";
        // The rise would outlast this TJ, while each run assumes it starts at 0.
        if (rise != 0) c += " 0 Ts";
        c += '\n';
        if (ownText) c += "EMC\n";
    }
    return pen - x;
}

} // namespace lpd
