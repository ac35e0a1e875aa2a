// Font programs, descriptors, CID fonts, widths, CIDToGIDMaps, ToUnicode maps and the
// shared code maps of a PDF document.
#include "output/PdfFontEmbedding.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "output/FontFace.h"
#include "output/PdfCMaps.h"
#include "output/PdfFileWriter.h"
#include "output/PdfFontPrograms.h"
#include "output/PdfFonts.h"
#include "output/PdfSyntax.h"

namespace lpd {

using pdf::AppendHex16;
using pdf::AppendInt;
using pdf::AppendReal;
using pdf::AppendUtf16;
using pdf::Ref;

namespace {

// The one-byte encoding shared by all fonts: code b is CID b; the CIDToGIDMap of each
// font then maps the CID to the glyph of the code page's character for b.
const char BYTE_CMAP[] = "%!PS-Adobe-3.0 Resource-CMap\n"
                         "/CIDInit /ProcSet findresource begin\n"
                         "12 dict begin\n"
                         "begincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                         "/Supplement 0 >> def\n"
                         "/CMapName /LPD-Byte-Identity def\n"
                         "/CMapType 1 def\n"
                         "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                         "1 begincidrange\n<00> <FF> 0\nendcidrange\n"
                         "endcmap\n"
                         "CMapName currentdict /CMap defineresource pop\n"
                         "end\nend\n";

// Codes to CIDs for the UTF-8 fonts: one byte up to 0x7F, then two.
std::string UnicodeCodeMap() {
    std::string cmap = "%!PS-Adobe-3.0 Resource-CMap\n"
                       "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                       "/Supplement 0 >> def\n/CMapName /LPD-Unicode-Codes def\n"
                       "/CMapType 1 def\n"
                       "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n"
                       "1 begincidrange\n<00> <7F> 0\nendcidrange\n";
    for (int first = 0x80; first <= 0xFF; first += 64) {
        cmap += "64 begincidrange\n";
        for (int hi = first; hi < first + 64; ++hi) {
            cmap += '<';
            AppendHex16(cmap, uint32_t(hi << 8), 4);
            cmap += "> <";
            AppendHex16(cmap, uint32_t(hi << 8 | 0xFF), 4);
            cmap += "> ";
            AppendInt(cmap, (long long)(PDF_ONE_BYTE_CODES + size_t(hi - 0x80) * 256));
            cmap += '\n';
        }
        cmap += "endcidrange\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// The CID font of a font file: CIDFontType2 for TrueType outlines, whose CIDs map to
// glyphs through `cidToGid` (a stream, or /Identity); CIDFontType0 for CFF outlines in
// an OpenType program, whose CIDs are the glyph ids themselves.
std::string CidFont(const PdfFontFile& ff, const std::string& base, const std::string& cidToGid,
                    const std::string& widths) {
    std::string cid = "<< /Type /Font /Subtype /";
    cid += ff.font->IsCff() ? "CIDFontType0" : "CIDFontType2";
    cid += " /BaseFont " + base +
           " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
           "/FontDescriptor " +
           Ref(ff.descriptorId);
    if (!ff.font->IsCff()) cid += " /CIDToGIDMap " + cidToGid;
    if (!widths.empty()) cid += " /W " + widths;
    return cid + " >>\nendobj\n";
}

// Widths by glyph id (the CIDs of a CFF font), in thousandths of the em: "[g [w] ...]".
std::string GlyphWidths(const std::map<uint16_t, int32_t>& advances, double em) {
    std::string w = "[";
    for (const auto& [glyph, advance] : advances) {
        AppendInt(w, glyph);
        w += " [";
        AppendReal(w, em > 0 ? advance * 1000.0 / em : 0);
        w += "] ";
    }
    if (w.size() > 1) w.pop_back();
    return w + "]";
}

// The Encoding of a CFF font: its codes to CIDs, which are glyph ids (a TrueType font
// maps them with its CIDToGIDMap instead).
int WriteGlyphEncoding(PdfFileWriter& file, const std::vector<pdf::CodeSpace>& spaces,
                       const std::vector<std::pair<uint32_t, uint32_t>>& codeToGlyph) {
    int id = file.NewObject();
    file.WriteStream(id,
                     "/Type /CMap /CMapName /LPD-Glyph-Codes /CIDSystemInfo << /Registry "
                     "(Adobe) /Ordering (Identity) /Supplement 0 >>",
                     pdf::CidCMap("LPD-Glyph-Codes", spaces, codeToGlyph), true);
    return id;
}

// The Type0 font object of `f` over `encoding` (a name or a reference) and its CID font
// with `widths`. A TrueType face maps CIDs to glyphs by /Identity when `identityMap`, else
// by a stream the caller writes into the returned `map` object; a CFF face needs no map
// (its CIDs are glyph ids). The caller writes the ToUnicode stream into `toUnicode`.
struct Type0Objects {
    int map = 0;
    int toUnicode = 0;
};

Type0Objects WriteType0(const PdfFont& f, PdfFileWriter& file, const std::string& encoding,
                        const std::string& widths, bool identityMap) {
    const PdfFontFile& ff = *f.file;
    std::string base = "/" + ff.tag + "+" + ff.font->PostScriptName();
    Type0Objects ids;
    int cidId = file.NewObject();
    if (!identityMap && !ff.font->IsCff()) ids.map = file.NewObject();
    ids.toUnicode = file.NewObject();
    file.BeginObject(f.id);
    file.Write("<< /Type /Font /Subtype /Type0 /BaseFont " + base + " /Encoding " + encoding +
               " /DescendantFonts [" + Ref(cidId) + "] /ToUnicode " + Ref(ids.toUnicode) +
               " >>\nendobj\n");
    file.BeginObject(cidId);
    file.Write(
        CidFont(ff, base, identityMap ? "/Identity" : (ids.map ? Ref(ids.map) : ""), widths));
    return ids;
}

// Widths of consecutive CIDs from `first`, in thousandths of the em: "[first [w w ...]]".
template <class Advances>
std::string ConsecutiveWidths(int first, const Advances& advances, double em) {
    std::string w = "[";
    AppendInt(w, first);
    w += " [";
    bool any = false;
    for (int32_t advance : advances) {
        if (any) w += ' ';
        any = true;
        AppendReal(w, em > 0 ? advance * 1000.0 / em : 0);
    }
    return w + "]]";
}

// A glyph font: the Type0 font of two-byte codes that are glyph ids (Identity-H), its
// CID font with the face's advances, and the map from glyph to the text it stood for.
void WriteGlyphFont(PdfFont& f, PdfFileWriter& file) {
    Type0Objects ids = WriteType0(f, file, "/Identity-H", f.glyphFont->Widths(), true);
    file.WriteStream(ids.toUnicode, "", f.glyphFont->ToUnicode(), true);
}

// A UTF-8 font: the Type0 font of two-byte codes (Identity-H), its CID font whose CIDs
// are the codes, with whole-dot widths, the map from code to glyph, and the map from
// code to the character for text extraction.
void WriteUnicodeFont(PdfFont& f, PdfFonts& fonts, PdfFileWriter& file) {
    const bool cff = f.file->font->IsCff();
    int encoding = fonts.UnicodeCmapId();
    std::string widths;
    std::vector<std::pair<uint32_t, std::u32string>> texts;
    std::vector<std::pair<uint32_t, uint32_t>> codeToGlyph;
    std::map<uint16_t, int32_t> advances;
    std::vector<int32_t> byCid;
    for (size_t i = 0; i < f.codes.size(); ++i) {
        size_t cid = i + 1;
        uint32_t code =
            cid < PDF_ONE_BYTE_CODES ? uint32_t(cid) : uint32_t(0x8000 + cid - PDF_ONE_BYTE_CODES);
        texts.emplace_back(code, std::u32string(1, f.codes[i].c));
        codeToGlyph.emplace_back(code, f.codes[i].glyph);
        advances.emplace(f.codes[i].glyph, f.codes[i].advance);
        byCid.push_back(f.codes[i].advance);
    }
    const std::vector<pdf::CodeSpace> spaces = {{0x00, 0x7F, 1}, {0x8000, 0xFFFF, 2}};
    if (cff) {
        encoding = WriteGlyphEncoding(file, spaces, codeToGlyph);
        widths = GlyphWidths(advances, f.em);
    } else if (!f.codes.empty()) {
        widths = ConsecutiveWidths(1, byCid, f.em);
    }
    Type0Objects ids = WriteType0(f, file, Ref(encoding), widths, false);
    if (ids.map) {
        std::string map(2, '\0'); // code 0 is not used: .notdef
        for (const auto& code : f.codes) {
            map += char(code.glyph >> 8);
            map += char(code.glyph & 0xFF);
        }
        file.WriteStream(ids.map, "", map, true);
    }
    file.WriteStream(ids.toUnicode, "", pdf::ToUnicodeCMap(spaces, texts), true);
}

// A byte font: the Type0 font of one-byte codes (the shared byte code map), its CID font
// with the whole-dot widths of the 256 bytes, the map from CID (the byte) to glyph, and
// the map from byte to Unicode for text extraction.
void WriteByteFont(PdfFont& f, PdfFonts& fonts, PdfFileWriter& file) {
    int encoding = fonts.ByteCmapId();
    std::string widths;
    const std::vector<pdf::CodeSpace> spaces = {{0x00, 0xFF, 1}};
    if (f.file->font->IsCff()) {
        std::vector<std::pair<uint32_t, uint32_t>> codeToGlyph;
        std::map<uint16_t, int32_t> advances;
        for (int b = 0; b < 256; ++b) {
            codeToGlyph.emplace_back(uint32_t(b), f.glyph[b]);
            advances.emplace(f.glyph[b], f.advance[b]);
        }
        encoding = WriteGlyphEncoding(file, spaces, codeToGlyph);
        widths = GlyphWidths(advances, f.em);
    } else {
        widths = ConsecutiveWidths(0, f.advance, f.em);
    }
    Type0Objects ids = WriteType0(f, file, Ref(encoding), widths, false);
    if (ids.map) {
        std::string map;
        for (int b = 0; b < 256; ++b) {
            map += char(f.glyph[b] >> 8);
            map += char(f.glyph[b] & 0xFF);
        }
        file.WriteStream(ids.map, "", map, true, true);
    }
    const auto& table = fonts.CodePage(f.charSet);
    std::vector<std::pair<uint32_t, std::u32string>> texts;
    for (int b = 0; b < 256; ++b)
        texts.emplace_back(uint32_t(b), std::u32string(1, table[size_t(b)]));
    file.WriteStream(ids.toUnicode, "", pdf::ToUnicodeCMap(spaces, texts), true, true);
}

// A font file's program, a subset of the glyphs the document drew, and its descriptor.
void WriteFontFile(const std::string& key, const PdfFontFile& ff, PdfFileWriter& file,
                   PdfFontPrograms& programs) {
    const FontFace& tt = *ff.font;
    const PdfFontPrograms::Program program =
        programs.Get(tt, key, ff.glyphs, file.FontLevel(), file.Deflaters());
    // TrueType programs are FontFile2 with their length; CFF outlines go in their
    // OpenType program whole (FontFile3 /OpenType, PDF 1.6).
    std::string head = "<<";
    if (tt.IsCff()) {
        head += " /Subtype /OpenType";
    } else {
        head += " /Length1 ";
        AppendInt(head, (long long)program.length);
    }
    head += " /Length ";
    AppendInt(head, (long long)program.bytes.size());
    if (program.deflated) head += " /Filter /FlateDecode";
    file.BeginObject(ff.fileId);
    file.Write(head + " >>\nstream\n");
    file.Write(program.bytes);
    file.Write("\nendstream\nendobj\n");
    double k = 1000.0 / tt.UnitsPerEm();
    std::string d =
        "<< /Type /FontDescriptor /FontName /" + ff.tag + "+" + tt.PostScriptName() + " /Flags ";
    AppendInt(d, 4 + (tt.IsFixedPitch() ? 1 : 0) + (tt.IsItalic() ? 64 : 0));
    d += " /FontBBox [";
    for (int v : {int(tt.XMin()), int(tt.YMin()), int(tt.XMax()), int(tt.YMax())}) {
        AppendInt(d, std::lround(v * k));
        d += ' ';
    }
    d += "] /ItalicAngle ";
    AppendInt(d, tt.ItalicAngle());
    d += " /Ascent ";
    AppendInt(d, std::lround(tt.Ascender() * k));
    d += " /Descent ";
    AppendInt(d, std::lround(tt.Descender() * k));
    d += " /CapHeight ";
    AppendInt(d, std::lround(tt.CapHeight() * k));
    d += tt.IsCff() ? " /StemV 80 /FontFile3 " : " /StemV 80 /FontFile2 ";
    d += Ref(ff.fileId) + " >>\nendobj\n";
    file.BeginObject(ff.descriptorId);
    file.Write(d);
}

} // namespace

void EmbedFonts(PdfFonts& fonts, PdfFileWriter& file, PdfFontPrograms& programs) {
    // Every font used gets its font file's objects and glyphs, and its place in the
    // pages' resources.
    std::string res = "<< /Font <<";
    bool any = false;
    for (auto& fp : fonts.Fonts()) {
        PdfFont& f = *fp;
        if (!f.id || !f.file) continue;
        PdfFontFile& ff = *f.file;
        const FontFace& tt = *ff.font;
        if (!ff.fileId) {
            ff.fileId = file.NewObject();
            ff.descriptorId = file.NewObject();
            ff.glyphs.assign(tt.GlyphCount(), false);
        }
        for (int b = 0; b < 256 && !f.unicode; ++b)
            if (f.usedBytes[b] && f.glyph[b] < ff.glyphs.size()) ff.glyphs[f.glyph[b]] = true;
        for (const auto& code : f.codes)
            if (code.glyph < ff.glyphs.size()) ff.glyphs[code.glyph] = true;
        if (f.glyphFont) f.glyphFont->MarkGlyphs(ff.glyphs);
        res += " /" + f.name + ' ' + Ref(f.id);
        any = true;
    }
    res += " >> >>";
    if (!any) res = "<< >>";
    if (fonts.ByteCmapId()) {
        file.WriteStream(fonts.ByteCmapId(),
                         "/Type /CMap /CMapName /LPD-Byte-Identity /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >>",
                         BYTE_CMAP, false);
    }
    if (fonts.UnicodeCmapId()) {
        file.WriteStream(fonts.UnicodeCmapId(),
                         "/Type /CMap /CMapName /LPD-Unicode-Codes /CIDSystemInfo << /Registry "
                         "(Adobe) /Ordering (Identity) /Supplement 0 >>",
                         UnicodeCodeMap(), true, true);
    }
    file.BeginObject(file.ResourcesId());
    file.Write(res + "\nendobj\n");

    // Font programs and descriptors, one per font file; then the fonts.
    for (auto& [key, fp] : fonts.Files())
        if (fp->fileId) WriteFontFile(key, *fp, file, programs);
    for (auto& fp : fonts.Fonts()) {
        PdfFont& f = *fp;
        if (!f.id || !f.file) continue;
        if (f.glyphFont)
            WriteGlyphFont(f, file);
        else if (f.unicode)
            WriteUnicodeFont(f, fonts, file);
        else
            WriteByteFont(f, fonts, file);
    }
}

} // namespace lpd
