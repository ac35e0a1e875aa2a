// Subset font programs, made once per glyph set.
#include "output/PdfFontPrograms.h"

#include "output/FontFace.h"

namespace lpd {

// Looks up a program by a key of font, level and glyph bitmap, and on a miss subsets and deflates
// it, keeping a copy.
PdfFontPrograms::Program PdfFontPrograms::Get(const FontFace& font, const std::string& fontKey,
                                              const std::vector<bool>& glyphs, int level,
                                              DeflaterSet& deflaters) {
    std::string key = fontKey;
    key += '\0';
    key += char('0' + level);
    key.append((glyphs.size() + 7) / 8, '\0');
    // One bit per glyph, rounded up to whole bytes: ten glyphs take two, and glyph 9 is bit 1 of
    // the second.
    char* bits = key.data() + key.size() - (glyphs.size() + 7) / 8;
    for (std::size_t g = 0; g < glyphs.size(); ++g)
        if (glyphs[g]) bits[g / 8] = char(bits[g / 8] | (1 << (g % 8)));
    {
        std::lock_guard lock(mutex_);
        for (const Program& p : kept_)
            if (p.key == key) return p;
    }
    Program p;
    p.key = std::move(key);
    // Runs without the lock, so other threads can use the kept programs during this slow work.
    std::string program = font.Subset(glyphs);
    if (program.empty()) program = font.Standalone(); // the subsetter failed: the whole face
    p.length = program.size();
    p.bytes = deflaters.Deflate(program, level);
    p.deflated = !p.bytes.empty();
    if (!p.deflated) p.bytes = std::move(program);
    std::lock_guard lock(mutex_);
    kept_.push_front(p);
    if (kept_.size() > KEPT) kept_.pop_back();
    return p;
}

} // namespace lpd
