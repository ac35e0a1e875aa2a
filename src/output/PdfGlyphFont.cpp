// Glyph fonts of shaped text: glyphs and their texts as drawn, written at the document's
// end as widths and a ToUnicode map.
#include "output/PdfGlyphFont.h"

#include <algorithm>
#include <charconv>

#include "output/PdfCMaps.h"

namespace lpd {

namespace {

// Thousandths of the em as /W gives them: two decimals, no trailing zeros.
char* FormatWidth(char* buf, std::size_t size, double width) {
    auto r = std::to_chars(buf, buf + size, width, std::chars_format::fixed, 2);
    char* e = r.ptr;
    // 500 is written "500.00" and cut to "500": the loop stops at the point, so zeros before it
    // stay. The result has no terminating null; the returned end marks its length.
    while (e > buf && e[-1] == '0')
        --e;
    if (e > buf && e[-1] == '.') --e;
    return e;
}

} // namespace

PdfGlyphFont::PdfGlyphFont(std::shared_ptr<const FontFace> face) : face_(std::move(face)) {}

bool PdfGlyphFont::Use(uint32_t glyph, std::u32string_view text) {
    if (glyph >= face_->GlyphCount()) return false;
    if (slot_.empty()) slot_.assign(face_->GlyphCount(), -1);
    int32_t& slot = slot_[glyph];
    if (slot >= 0) {
        const Text& t = text_[size_t(slot)];
        // The first text stays in the map; a later, different one only yields false.
        return std::u32string_view(texts_).substr(t.start, t.length) == text;
    }
    slot = int32_t(drawn_.size());
    drawn_.push_back(glyph);
    text_.push_back({uint32_t(texts_.size()), uint32_t(text.size())});
    texts_.append(text);
    char buf[32];
    char* e =
        FormatWidth(buf, sizeof buf, face_->AdvanceUnits(glyph) * 1000.0 / face_->UnitsPerEm());
    double width = 0;
    // The width is read back from its written form, so pen positions reckoned with it match what
    // /W says: 1139 units of 2048 give 556.152, kept as 556.15.
    std::from_chars(buf, e, width);
    width_.push_back(width);
    return true;
}

void PdfGlyphFont::Clear() {
    // Resets just the slots in use, not the whole face's, and so must come before drawn_ is
    // emptied.
    for (uint32_t g : drawn_)
        slot_[g] = -1;
    drawn_.clear();
    text_.clear();
    texts_.clear();
    width_.clear();
}

void PdfGlyphFont::MarkGlyphs(std::vector<bool>& glyphs) const {
    for (uint32_t g : drawn_)
        if (g < glyphs.size()) glyphs[g] = true;
}

std::string PdfGlyphFont::Widths() const {
    // A copy, because slot_ holds positions in drawn_ and sorting that would break them.
    std::vector<uint32_t> sorted(drawn_);
    std::sort(sorted.begin(), sorted.end());
    std::string w = "[";
    for (size_t i = 0; i < sorted.size();) {
        // Consecutive glyph ids share one array: "first [w1 w2 ...]".
        size_t end = i + 1;
        // Each glyph is in drawn_ once, so a step of one means neighbours: 5, 6, 7 and 10 become
        // "[5 [a b c] 10 [d]]".
        while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1)
            ++end;
        w += std::to_string(sorted[i]);
        w += " [";
        for (size_t j = i; j < end; ++j) {
            if (j > i) w += ' ';
            char buf[32];
            w.append(buf, FormatWidth(buf, sizeof buf, Width(sorted[j])));
        }
        w += "] ";
        i = end;
    }
    // Drops the space after the last group; with no glyphs drawn the result is "[]".
    if (w.size() > 1) w.pop_back();
    return w + "]";
}

std::string PdfGlyphFont::ToUnicode() const {
    std::vector<std::pair<uint32_t, std::u32string>> entries;
    entries.reserve(drawn_.size());
    for (size_t i = 0; i < drawn_.size(); ++i)
        entries.emplace_back(drawn_[i], texts_.substr(text_[i].start, text_[i].length));
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return pdf::ToUnicodeCMap({{0, 0xFFFF, 2}}, entries);
}

} // namespace lpd
