// Shaping of text lines: bidirectional levels from FriBidi, runs by level, script and
// face, glyphs from HarfBuzz.
#include "output/TextShaper.h"

#include <algorithm>

#include <fribidi.h>
#include <glib.h>
#include <hb.h>

namespace lpd {

namespace {

hb_unicode_funcs_t* Unicode() {
    static hb_unicode_funcs_t* const funcs = hb_unicode_funcs_get_default();
    return funcs;
}

bool IsMark(hb_unicode_general_category_t gc) {
    return gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Characters a face need not have: HarfBuzz draws them as nothing.
bool IsDefaultIgnorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || (c >= 0x115F && c <= 0x1160) ||
           (c >= 0x17B4 && c <= 0x17B5) || (c >= 0x180B && c <= 0x180F) ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// What the shaper asks of each character of the Basic Multilingual Plane, looked up
// once: its script and whether it continues a cluster.
struct CharTable {
    std::vector<uint32_t> script;
    std::vector<bool> continues;
    CharTable() : script(0x10000), continues(0x10000) {
        for (char32_t c = 0; c < 0x10000; ++c) {
            script[c] = hb_unicode_script(Unicode(), c);
            continues[c] =
                c >= 0x300 && (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
                               IsMark(hb_unicode_general_category(Unicode(), c)));
        }
    }
};

const CharTable& Chars() {
    static const CharTable table;
    return table;
}

hb_script_t ScriptOf(char32_t c) {
    return c < 0x10000 ? hb_script_t(Chars().script[c]) : hb_unicode_script(Unicode(), c);
}

} // namespace

// Whether a face has a glyph for a character, remembered in a small table by face and
// character: a line asks it of each of its characters, for each face it may take.
bool TextShaper::FaceHas(hb_font_t* font, char32_t c) {
    Covered& slot =
        covered_[(uint32_t(c) * 2654435761u ^ uint32_t(uintptr_t(font) >> 4)) % covered_.size()];
    if (slot.font == font && slot.c == c) return slot.has;
    hb_codepoint_t g;
    slot.font = font;
    slot.c = c;
    slot.has = hb_font_get_nominal_glyph(font, c, &g);
    return slot.has;
}

namespace {} // namespace

// Whether a face draws text[start, end) (one cluster): every character, or a mark as
// part of the precomposed character it makes with its base.
bool TextShaper::FaceCovers(hb_font_t* font, std::u32string_view text, uint32_t start,
                            uint32_t end) {
    for (uint32_t i = start; i < end; ++i) {
        char32_t c = text[i];
        if (IsDefaultIgnorable(c) || FaceHas(font, c)) continue;
        hb_codepoint_t composed;
        if (i > start && hb_unicode_compose(Unicode(), text[start], c, &composed) &&
            FaceHas(font, composed))
            continue;
        return false;
    }
    return true;
}

namespace {

uint32_t ClusterEnd(std::u32string_view text, uint32_t i) {
    ++i;
    while (i < text.size() && ContinuesCluster(text[i]))
        ++i;
    return i;
}

bool IsRealScript(hb_script_t s) {
    return s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN;
}

} // namespace

bool MayHoldRtl(std::u32string_view text) {
    for (char32_t c : text) {
        if (c < 0x0590) continue;
        if (c <= 0x08FF || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069) || (c >= 0xFB1D && c <= 0xFDFF) ||
            (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
            (c >= 0x1E800 && c <= 0x1EFFF))
            return true;
    }
    return false;
}

bool ParagraphIsRtl(std::u32string_view text) {
    int isolates = 0;
    for (char32_t c : text) {
        FriBidiCharType t = fribidi_get_bidi_type(c);
        if (t == FRIBIDI_TYPE_LRI || t == FRIBIDI_TYPE_RLI || t == FRIBIDI_TYPE_FSI) {
            ++isolates;
        } else if (t == FRIBIDI_TYPE_PDI) {
            if (isolates > 0) --isolates;
        } else if (isolates == 0 && FRIBIDI_IS_LETTER(t)) {
            return FRIBIDI_IS_RTL(t);
        }
    }
    return false;
}

namespace {

// The levels of a right-to-left line of the few kinds of characters most such lines are
// made of: right-to-left letters, numbers, blanks, number separators and marks, with no
// left-to-right letter, so that the rules come down to a few (numbers at level 2, all
// else at 1). Returns false, `levels` untouched, for any other line.
bool SimpleRtlLevels(std::u32string_view text, std::vector<uint8_t>& levels,
                     std::vector<FriBidiCharType>& types) {
    const std::size_t n = text.size();
    types.resize(n);
    // W1 to W3: a mark takes the type before it; a European number after an Arabic
    // letter is an Arabic number; Arabic letters are right to left.
    FriBidiCharType strong = FRIBIDI_TYPE_RTL; // the last strong type, from sos
    FriBidiCharType previous = FRIBIDI_TYPE_RTL;
    bool letter = false;
    for (std::size_t i = 0; i < n; ++i) {
        FriBidiCharType t = fribidi_get_bidi_type(text[i]);
        switch (t) {
        case FRIBIDI_TYPE_AL:
            strong = t;
            t = FRIBIDI_TYPE_RTL;
            letter = true;
            break;
        case FRIBIDI_TYPE_RTL:
            strong = t;
            letter = true;
            break;
        case FRIBIDI_TYPE_EN:
            if (strong == FRIBIDI_TYPE_AL) t = FRIBIDI_TYPE_AN;
            break;
        case FRIBIDI_TYPE_AN:
        case FRIBIDI_TYPE_WS:
        case FRIBIDI_TYPE_CS:
        case FRIBIDI_TYPE_ES:
            break;
        case FRIBIDI_TYPE_NSM:
            t = previous;
            break;
        default:
            return false;
        }
        types[i] = t;
        previous = t;
    }
    if (!letter) return false;
    levels.resize(n);
    // W4: one separator between two numbers of a kind is of that kind (ES between
    // European numbers only); I2: numbers go to level 2. Everything else is right to
    // left or neutral between right-to-left text (N1, N2) at level 1.
    for (std::size_t i = 0; i < n; ++i) {
        FriBidiCharType t = types[i];
        if ((t == FRIBIDI_TYPE_CS || t == FRIBIDI_TYPE_ES) && i > 0 && i + 1 < n &&
            types[i - 1] == types[i + 1] &&
            (types[i - 1] == FRIBIDI_TYPE_EN ||
             (types[i - 1] == FRIBIDI_TYPE_AN && t == FRIBIDI_TYPE_CS)))
            t = types[i - 1];
        levels[i] = t == FRIBIDI_TYPE_EN || t == FRIBIDI_TYPE_AN ? 2 : 1;
    }
    return true;
}

} // namespace

bool BidiLevels(std::u32string_view text, std::vector<uint8_t>& levels) {
    levels.assign(text.size(), 0);
    if (!MayHoldRtl(text)) return false;
    thread_local std::vector<FriBidiCharType> types;
    if (SimpleRtlLevels(text, levels, types)) return true;
    return FriBidiLevels(text, levels);
}

bool FriBidiLevels(std::u32string_view text, std::vector<uint8_t>& levels) {
    const auto n = FriBidiStrIndex(text.size());
    levels.assign(text.size(), 0);
    std::vector<FriBidiCharType> types(text.size());
    std::vector<FriBidiBracketType> brackets(text.size());
    static_assert(sizeof(FriBidiChar) == sizeof(char32_t));
    const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    std::vector<FriBidiLevel> resolved(text.size());
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            resolved.data()) == 0)
        return false;
    const bool rtl = FRIBIDI_IS_RTL(direction);
    for (std::size_t i = 0; i < text.size(); ++i)
        levels[i] = uint8_t(resolved[i]);
    // L1: blanks (and isolate marks) at the end of the line take the paragraph's level.
    for (std::size_t i = text.size(); i-- > 0;) {
        FriBidiCharType t = types[i];
        if (t != FRIBIDI_TYPE_WS && !FRIBIDI_IS_ISOLATE(t) && !FRIBIDI_IS_EXPLICIT_OR_BN(t)) break;
        levels[i] = rtl ? 1 : 0;
    }
    return rtl;
}

namespace {

// Rule L2 on any sequence of things that have levels: reverses, from the highest level
// down to the lowest odd one, every stretch at that level or higher.
template <typename T, typename LevelOf> void ReorderByLevels(std::vector<T>& items, LevelOf level) {
    if (items.empty()) return;
    uint8_t highest = 0, lowestOdd = 255;
    for (const T& item : items) {
        uint8_t l = level(item);
        highest = std::max(highest, l);
        if (l & 1) lowestOdd = std::min(lowestOdd, l);
    }
    for (int l = highest; l >= lowestOdd && l > 0; --l) {
        for (std::size_t i = 0; i < items.size();) {
            if (level(items[i]) < l) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < items.size() && level(items[j]) >= l)
                ++j;
            std::reverse(items.begin() + std::ptrdiff_t(i), items.begin() + std::ptrdiff_t(j));
            i = j;
        }
    }
}

} // namespace

std::vector<uint32_t> VisualOrder(std::u32string_view text) {
    std::vector<uint8_t> levels;
    BidiLevels(text, levels);
    std::vector<uint32_t> order(text.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    ReorderByLevels(order, [&](uint32_t i) { return levels[i]; });
    return order;
}

bool NeedsShaping(char32_t c) {
    if (c < 0x0300) return false;
    if (c < 0x0370) return true;                       // combining diacritical marks
    if (c < 0x0530) return c >= 0x0483 && c <= 0x0489; // Greek, Cyrillic; Cyrillic marks
    if (c < 0x1E00) return true;  // Armenian, Hebrew, Arabic, the Indic scripts, Thai ...
    if (c < 0x2000) return false; // Latin and Greek extended
    if (c < 0x2C00) // punctuation and symbols but for format controls and symbol marks
        return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2060 && c <= 0x206F) || (c >= 0x20D0 && c <= 0x20FF);
    if (c < 0x3000) return true;
    if (c < 0xA000) // CJK punctuation, kana, ideographs, but for their combining marks
        return (c >= 0x302A && c <= 0x302F) || c == 0x3099 || c == 0x309A;
    if (c >= 0xAC00 && c <= 0xD7A3) return false;   // Hangul syllables
    if (c >= 0xF900 && c <= 0xFAFF) return false;   // CJK compatibility ideographs
    if (c >= 0xFF01 && c <= 0xFFEE) return false;   // halfwidth and fullwidth forms
    if (c >= 0x20000 && c <= 0x3FFFF) return false; // CJK extensions
    return true;
}

int ColumnWidth(char32_t c) {
    if (c < 0x300) return c == 0xAD ? 0 : 1;
    auto gc = hb_unicode_general_category(Unicode(), c);
    if (gc == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
        gc == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
        gc == HB_UNICODE_GENERAL_CATEGORY_FORMAT)
        return 0;
    return g_unichar_iswide(gunichar(c)) ? 2 : 1;
}

bool ContinuesCluster(char32_t c) {
    if (c < 0x300) return false;
    if (c < 0x10000) return Chars().continues[c];
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
        (c >= 0xE0100 && c <= 0xE01EF))
        return true;
    return IsMark(hb_unicode_general_category(Unicode(), c));
}

TextShaper::TextShaper() : buffer_(hb_buffer_create()) {}

TextShaper::~TextShaper() {
    hb_buffer_destroy(buffer_);
}

// Faces go by run of one script where the script needs its letters in one face to join
// or reorder them: the asked-for face when it has the whole run, else the fallback of
// its first missing character when that has the whole run. Otherwise, and for Latin and
// the characters common to all scripts, a cluster at a time: the asked-for face when it
// has the cluster, else the fallback of its first character.
void TextShaper::ChooseFaces(std::u32string_view text, ShapingFaces& faces) {
    const uint32_t n = uint32_t(text.size());
    faces_.assign(n, 0);
    hb_font_t* first = faces.Font(0);
    auto byCluster = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to;) {
            uint32_t e = std::min(ClusterEnd(text, i), to);
            int face = 0;
            if (!FaceCovers(first, text, i, e)) {
                int f = faces.FallbackFor(text[i]);
                if (f > 0 && FaceCovers(faces.Font(f), text, i, e)) face = f;
            }
            std::fill(faces_.begin() + i, faces_.begin() + e, face);
            i = e;
        }
    };
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        while (j < n && scripts_[j] == scripts_[i])
            ++j;
        const auto script = hb_script_t(scripts_[i]);
        bool done = false;
        // Blanks and punctuation at the run's ends are not part of what must join.
        auto common = [&](uint32_t k) { return ScriptOf(text[k]) == HB_SCRIPT_COMMON; };
        const uint32_t whole = j;
        uint32_t core = i;
        while (core < j && common(core))
            ++core;
        if (core > i) byCluster(i, core);
        while (j > core && common(j - 1))
            --j;
        if (whole > j) byCluster(j, whole);
        i = core;
        if (i == j) {
            i = whole;
            continue;
        }
        if (script != HB_SCRIPT_LATIN && IsRealScript(script)) {
            uint32_t missing = i;
            while (missing < j && FaceCovers(first, text, missing, ClusterEnd(text, missing)))
                missing = ClusterEnd(text, missing);
            if (missing >= j) {
                done = true; // face 0 throughout
            } else {
                int f = faces.FallbackFor(text[missing]);
                if (f > 0) {
                    hb_font_t* font = faces.Font(f);
                    uint32_t k = i;
                    while (k < j && FaceCovers(font, text, k, ClusterEnd(text, k)))
                        k = ClusterEnd(text, k);
                    if (k >= j) {
                        std::fill(faces_.begin() + i, faces_.begin() + j, f);
                        done = true;
                    }
                }
            }
        }
        if (!done) byCluster(i, j);
        i = whole;
    }
}

void TextShaper::Shape(std::u32string_view text, ShapingFaces& faces, ShapedLine& line) {
    line.Clear();
    const uint32_t n = uint32_t(text.size());
    if (n == 0) return;
    line.rtl = BidiLevels(text, levels_);

    // Scripts: a character common to several scripts (blanks, digits, punctuation) or
    // one that inherits (a mark) takes the script of the run it is in, at the start of
    // the line the script of the first that has one.
    scripts_.resize(n);
    hb_script_t running = HB_SCRIPT_COMMON;
    for (uint32_t i = 0; i < n; ++i) {
        hb_script_t s = ScriptOf(text[i]);
        if (IsRealScript(s)) running = s;
        scripts_[i] = uint32_t(IsRealScript(s) ? s : running);
    }
    hb_script_t next = HB_SCRIPT_COMMON;
    for (uint32_t i = n; i-- > 0;) {
        if (IsRealScript(hb_script_t(scripts_[i])))
            next = hb_script_t(scripts_[i]);
        else
            scripts_[i] = uint32_t(next);
    }

    ChooseFaces(text, faces);

    items_.clear();
    for (uint32_t i = 0; i < n;) {
        uint32_t j = i + 1;
        while (j < n && levels_[j] == levels_[i] && scripts_[j] == scripts_[i] &&
               faces_[j] == faces_[i])
            ++j;
        items_.push_back({i, j, levels_[i], scripts_[i], faces_[i]});
        i = j;
    }
    ReorderByLevels(items_, [](const Item& item) { return item.level; });
    for (const Item& item : items_)
        ShapeItem(text, item, faces, line);
}

// Shapes text[start, end) of an item into `out` (glyphs in visual order, clusters
// relative to `start`), with the whole line as context when `context`.
void TextShaper::ShapePiece(std::u32string_view text, uint32_t start, uint32_t end,
                            const Item& item, ShapingFaces& faces, bool context,
                            std::vector<ShapedGlyph>& out) {
    hb_buffer_t* buf = buffer_;
    hb_buffer_clear_contents(buf);
    static_assert(sizeof(uint32_t) == sizeof(char32_t));
    const auto* chars = reinterpret_cast<const uint32_t*>(text.data());
    if (context)
        hb_buffer_add_utf32(buf, chars, int(text.size()), start, int(end - start));
    else
        hb_buffer_add_utf32(buf, chars + start, int(end - start), 0, int(end - start));
    const bool rtl = item.level & 1;
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, hb_script_t(item.script));
    hb_buffer_set_language(buf, hb_language_get_default());
    static const hb_feature_t noKerning{HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START,
                                        HB_FEATURE_GLOBAL_END};
    const bool fixed = faces.FixedPitch(item.face);
    hb_shape(faces.Font(item.face), buf, fixed ? &noKerning : nullptr, fixed ? 1 : 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const uint32_t base = context ? start : 0;
    out.resize(count);
    for (unsigned k = 0; k < count; ++k) {
        out[k].glyph = info[k].codepoint;
        out[k].advance = pos[k].x_advance;
        out[k].xOffset = pos[k].x_offset;
        out[k].yOffset = pos[k].y_offset;
        out[k].cluster = info[k].cluster - base;
    }
}

// An item is shaped a word at a time: blanks end Arabic joining, Indic syllables and
// every ligature, so a word shapes the same wherever it stands, and the words of a text
// recur. A word at an end of the item that is not a blank or the line's end is shaped
// in the line's context instead.
void TextShaper::ShapeItem(std::u32string_view text, const Item& item, ShapingFaces& faces,
                           ShapedLine& line) {
    const bool rtl = item.level & 1;
    const uint32_t n = uint32_t(text.size());
    ShapedRun run;
    run.face = item.face;
    run.rtl = rtl;
    run.start = item.start;
    run.end = item.end;
    run.firstGlyph = uint32_t(line.glyphs.size());
    // Pieces in logical order: words and blanks, one at a time.
    pieces_.clear();
    for (uint32_t i = item.start; i < item.end;) {
        uint32_t j = i + 1;
        const bool blank = text[i] == U' ';
        while (j < item.end && (text[j] == U' ') == blank)
            ++j;
        pieces_.push_back({i, j});
        i = j;
    }
    if (rtl) std::reverse(pieces_.begin(), pieces_.end());
    hb_font_t* font = faces.Font(item.face);
    const bool fixed = faces.FixedPitch(item.face);
    for (const auto& [from, to] : pieces_) {
        // (Blanks shape alike whatever stands next to them.)
        const bool blank = text[from] == U' ';
        const bool openStart = !blank && from == item.start && from > 0 && text[from - 1] != U' ';
        const bool openEnd = !blank && to == item.end && to < n && text[to] != U' ';
        const std::vector<ShapedGlyph>* glyphs;
        // Long numbers (line numbers, amounts) seldom come again: kept, they would only
        // push the words out.
        uint32_t digits = 0;
        for (uint32_t k = from; k < to && digits <= MAX_CACHED_DIGITS; ++k)
            digits += text[k] >= U'0' && text[k] <= U'9';
        if (openStart || openEnd || to - from > MAX_CACHED_WORD || digits > MAX_CACHED_DIGITS) {
            ShapePiece(text, from, to, item, faces, true, piece_);
            glyphs = &piece_;
        } else {
            // The key: the face, direction, script and kerning, then the word.
            key_.clear();
            const auto f = uintptr_t(font);
            key_ += char32_t(f & 0xFFFFFFFF);
            key_ += char32_t(uint64_t(f) >> 32);
            key_ += char32_t(item.script);
            key_ += char32_t((rtl ? 1 : 0) | (fixed ? 2 : 0));
            key_.append(text.substr(from, to - from));
            auto it = words_.find(key_);
            if (it == words_.end()) {
                if (words_.size() >= MAX_CACHED_WORDS) words_.clear();
                ShapePiece(text, from, to, item, faces, false, piece_);
                it = words_.emplace(key_, piece_).first;
            }
            glyphs = &it->second;
        }
        for (ShapedGlyph g : *glyphs) {
            g.cluster += from;
            run.advance += g.advance;
            line.glyphs.push_back(g);
        }
    }
    const unsigned count = unsigned(line.glyphs.size() - run.firstGlyph);
    run.glyphCount = count;
    ShapedGlyph* out = line.glyphs.data() + run.firstGlyph;
    // Cluster ends and the first glyph of each cluster, in logical order: clusters rise
    // along a left-to-right run and fall along a right-to-left one.
    for (unsigned m = 0; m < count; ++m) {
        unsigned k = rtl ? count - 1 - m : m;
        const uint32_t c = out[k].cluster;
        uint32_t end = item.end;
        bool first = true;
        for (unsigned mm = m + 1; mm < count; ++mm) {
            uint32_t other = out[rtl ? count - 1 - mm : mm].cluster;
            if (other != c) {
                end = other;
                break;
            }
        }
        if (m > 0 && out[rtl ? count - m : m - 1].cluster == c) first = false;
        out[k].clusterEnd = std::max(end, c + 1);
        out[k].firstOfCluster = first;
    }
    line.runs.push_back(run);
}

} // namespace lpd
