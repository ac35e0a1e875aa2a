// Font faces through FreeType (what the file is, its metrics tables, its PostScript
// name) and HarfBuzz (character map, advances, shaping, hb-subset for embedding).
#include "output/FontFace.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lpd {

namespace {

bool HasTable(hb_face_t* face, hb_tag_t tag) {
    // For a table the face lacks HarfBuzz returns an empty blob, not null, so the length is what
    // tells; the reference has to be given back either way.
    hb_blob_t* t = hb_face_reference_table(face, tag);
    bool has = hb_blob_get_length(t) > 0;
    hb_blob_destroy(t);
    return has;
}

std::string BlobBytes(hb_blob_t* blob) {
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    return data ? std::string(data, length) : std::string();
}

// The tables a PDF reader uses of an embedded font program are the outlines and their
// metrics; layout, kerning and device tables only make the program bigger.
constexpr hb_tag_t DROPPED_TABLES[] = {
    HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
    HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
    HB_TAG('k', 'e', 'r', 'n'), HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'),
    HB_TAG('V', 'O', 'R', 'G'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('L', 'T', 'S', 'H'),
    HB_TAG('V', 'D', 'M', 'X'), HB_TAG('D', 'S', 'I', 'G'), HB_TAG('m', 'o', 'r', 'x'),
    HB_TAG('S', 'T', 'A', 'T'), HB_TAG('m', 'e', 't', 'a'), HB_TAG('C', 'O', 'L', 'R'),
    HB_TAG('C', 'P', 'A', 'L'), HB_TAG('S', 'V', 'G', ' '), HB_TAG('s', 'b', 'i', 'x'),
    HB_TAG('C', 'B', 'D', 'T'), HB_TAG('C', 'B', 'L', 'C'), HB_TAG('E', 'B', 'D', 'T'),
    HB_TAG('E', 'B', 'L', 'C'), HB_TAG('E', 'B', 'S', 'C'),
};

} // namespace

std::shared_ptr<const FontFace> FontFace::Load(const std::string& path, int index) {
    // Read casts the index to unsigned for HarfBuzz, where a negative one would turn into a huge
    // number.
    if (index < 0) return nullptr;
    auto face = std::shared_ptr<FontFace>(new FontFace);
    face->path_ = path;
    face->index_ = index;
    // A face is handed out only when Read got to its end, so the other methods can count on font_,
    // a nonzero unitsPerEm_ and outlines of a known kind.
    if (!face->Read()) return nullptr;
    return face;
}

FontFace::~FontFace() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
}

bool FontFace::Read() {
    blob_ = hb_blob_create_from_file_or_fail(path_.c_str());
    if (!blob_) return false;
    unsigned int length = 0;
    const char* data = hb_blob_get_data(blob_, &length);
    // The length test also covers the four bytes compared below.
    if (!data || length < 12) return false;
    collection_ = std::memcmp(data, "ttcf", 4) == 0;

    // FreeType says what the file is and reads its tables, checked against the file's
    // bounds; the face is not kept: HarfBuzz serves everything after.
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face ft = nullptr;
    // FreeType reads straight from the blob's memory without copying it, so blob_ must live at
    // least until FT_Done_Face.
    bool ok = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data), FT_Long(length),
                                 FT_Long(index_), &ft) == 0;
    if (ok) {
        const char* format = FT_Get_Font_Format(ft);
        // Bitmap-only fonts, fonts without a character map and formats other than TrueType and CFF
        // stop here.
        ok = FT_IS_SFNT(ft) && FT_IS_SCALABLE(ft) && ft->num_charmaps > 0 && ft->num_glyphs > 0 &&
             format && (std::strcmp(format, "TrueType") == 0 || std::strcmp(format, "CFF") == 0);
    }
    // The tables belong to ft, so their values are copied into members before it is closed.
    auto* head = ok ? static_cast<TT_Header*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HEAD)) : nullptr;
    auto* hhea = ok ? static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(ft, FT_SFNT_HHEA)) : nullptr;
    // unitsPerEm_ is a divisor in the size and metrics methods, so zero is refused here.
    if (!head || !hhea || head->Units_Per_EM == 0) ok = false;
    if (ok) {
        numGlyphs_ = uint32_t(ft->num_glyphs);
        unitsPerEm_ = head->Units_Per_EM;
        xMin_ = int16_t(head->xMin);
        yMin_ = int16_t(head->yMin);
        xMax_ = int16_t(head->xMax);
        yMax_ = int16_t(head->yMax);
        italic_ = head->Mac_Style & 2;
        hheaAscender_ = hhea->Ascender;
        hheaDescender_ = hhea->Descender;
        hheaLineGap_ = hhea->Line_Gap;
        advanceWidthMax_ = hhea->advance_Width_Max;
        winAscent_ = uint16_t(std::max<int>(hheaAscender_, 0));
        winDescent_ = uint16_t(std::max<int>(-hheaDescender_, 0));
        capHeight_ = int16_t(winAscent_ * 7 / 10);
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        // FreeType marks a missing OS/2 table with version 0xFFFF; sCapHeight exists only from
        // version 2 on.
        if (os2 && os2->version != 0xFFFF) {
            weightClass_ = os2->usWeightClass;
            italic_ = italic_ || (os2->fsSelection & 1);
            winAscent_ = os2->usWinAscent;
            winDescent_ = os2->usWinDescent;
            if (os2->version >= 2) capHeight_ = os2->sCapHeight;
        }
        if (auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(ft, FT_SFNT_POST))) {
            // The angle is 16.16 fixed point; the shift keeps whole degrees and rounds down, so
            // -12.5 becomes -13.
            italicAngle_ = int16_t(post->italicAngle >> 16);
            fixedPitch_ = post->isFixedPitch != 0;
        }
        // Keeps printable ASCII without blanks and without the characters that would end or escape
        // a PDF name: "My Font/A" becomes "MyFontA".
        if (const char* ps = FT_Get_Postscript_Name(ft))
            for (const char* p = ps; *p; ++p)
                if (*p > 0x20 && *p < 0x7F && !std::strchr("()<>[]{}/%#", *p)) psName_ += *p;
        if (psName_.empty()) psName_ = "Font";
    }
    // Reached on success and failure alike, so neither the face nor the library leaks; ft is still
    // null when the file could not be opened.
    if (ft) FT_Done_Face(ft);
    FT_Done_FreeType(library);
    if (!ok) return false;

    face_ = hb_face_create(blob_, unsigned(index_));
    // The outlines PDF can embed: TrueType glyphs, or CFF (not the variable CFF2).
    if (HasTable(face_, HB_TAG('g', 'l', 'y', 'f')) && HasTable(face_, HB_TAG('l', 'o', 'c', 'a')))
        cff_ = false;
    else if (HasTable(face_, HB_TAG('C', 'F', 'F', ' ')))
        cff_ = true;
    else
        return false;
    font_ = hb_font_create(face_);
    // With the scale equal to the em, HarfBuzz reports advances in font units, which AdvanceUnits
    // and AdvanceAt rely on.
    hb_font_set_scale(font_, unitsPerEm_, unitsPerEm_);
    hb_font_make_immutable(font_);
    return true;
}

uint32_t FontFace::GlyphFor(char32_t c) const {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(font_, hb_codepoint_t(c), &glyph)) return 0;
    // Glyph 0 is the missing glyph; an id beyond the glyph count is treated as missing too.
    return glyph < numGlyphs_ ? uint32_t(glyph) : 0;
}

// A negative height is the em size itself, a positive one the cell height (ascent plus descent),
// and zero means a 12 point em. With 2000 units per em, ascent 1900 and descent 500 the cell is
// 2400 units: height 120 gives an em of 100, height -100 also gives 100, and 0 at 600 dpi first
// becomes a cell of 120 and then an em of 100.
double FontFace::EmSizeForHeight(int32_t height, int32_t dpi) const {
    if (height < 0) return -double(height);
    int cell = winAscent_ + winDescent_;
    if (height == 0) height = int32_t(std::lround(12.0 * dpi / 72.0 * cell / unitsPerEm_));
    return cell > 0 ? double(height) * unitsPerEm_ / cell : double(height);
}

int32_t FontFace::AscentAt(double em) const {
    return int32_t(std::lround(winAscent_ * em / unitsPerEm_));
}

TextMetrics FontFace::MetricsAt(double em) const {
    double scale = em / unitsPerEm_;
    TextMetrics m;
    // Ascent and descent are rounded separately, so the ascent part is rounded as in AscentAt.
    m.height = int32_t(std::lround(winAscent_ * scale) + std::lround(winDescent_ * scale));
    // The part of the hhea line spacing that the cell does not already cover. With a cell of 2400,
    // hhea values 1800 and -400 and a line gap of 300, 300 - (2400 - 2200) leaves 100 units, or 5
    // at an em of 100 with 2000 units per em; a negative rest counts as 0.
    int gap = hheaLineGap_ - ((winAscent_ + winDescent_) - (hheaAscender_ - hheaDescender_));
    m.externalLeading = int32_t(std::max<long>(0, std::lround(gap * scale)));
    m.maxCharWidth = int32_t(std::lround(advanceWidthMax_ * scale));
    return m;
}

int32_t FontFace::AdvanceUnits(uint32_t glyph) const {
    if (glyph >= numGlyphs_) return 0;
    return int32_t(hb_font_get_glyph_h_advance(font_, glyph));
}

int32_t FontFace::AdvanceAt(uint32_t glyph, double em) const {
    // Each advance is rounded by itself: 1139 units of 2048 at an em of 100 are 55.6, so 56.
    return int32_t(std::lround(AdvanceUnits(glyph) * em / unitsPerEm_));
}

// `used` is indexed by glyph id; entries past the glyph count are ignored. The result is empty
// when HarfBuzz cannot make the subset.
std::string FontFace::Subset(const std::vector<bool>& used) const {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return {};
    hb_set_t* glyphs = hb_subset_input_glyph_set(input);
    // Glyph 0 goes in even when unused, since a font program needs its missing glyph.
    hb_set_add(glyphs, 0);
    for (size_t g = 0; g < used.size() && g < numGlyphs_; ++g)
        if (used[g]) hb_set_add(glyphs, hb_codepoint_t(g));
    hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : DROPPED_TABLES)
        hb_set_add(dropped, tag);
    // Glyph ids stay as they are: the page content draws them, by their ids in the face.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    hb_face_t* subset = hb_subset_or_fail(face_, input);
    hb_subset_input_destroy(input);
    if (!subset) return {};
    hb_blob_t* blob = hb_face_reference_blob(subset);
    // Copies the bytes, as the blob and the subset face are released right after.
    std::string bytes = BlobBytes(blob);
    hb_blob_destroy(blob);
    hb_face_destroy(subset);
    return bytes;
}

std::string FontFace::Standalone() const {
    // A file with a single face already stands alone, so its bytes are returned unchanged.
    if (!collection_) return BlobBytes(blob_);
    // The face's own tables, copied into a file of their own.
    hb_face_t* builder = hb_face_builder_create();
    hb_tag_t tags[64];
    unsigned int start = 0, count;
    do {
        // count is the room in tags on the way in and the number of tags written on the way out. A
        // batch of fewer than 64 is the last; a face with exactly 64 tables takes a second round
        // that gets none.
        count = 64;
        hb_face_get_table_tags(face_, start, &count, tags);
        for (unsigned int i = 0; i < count; ++i) {
            hb_blob_t* table = hb_face_reference_table(face_, tags[i]);
            hb_face_builder_add_table(builder, tags[i], table);
            // The builder holds its own reference to the table, so this one can go at once.
            hb_blob_destroy(table);
        }
        start += count;
    } while (count == 64);
    hb_blob_t* blob = hb_face_reference_blob(builder);
    std::string bytes = BlobBytes(blob);
    hb_blob_destroy(blob);
    hb_face_destroy(builder);
    return bytes;
}

} // namespace lpd
