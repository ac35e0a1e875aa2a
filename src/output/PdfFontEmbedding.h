// The fonts of a PDF document as the file holds them, written at its end: per font
// file (one face) its program, a subset of the glyphs the document drew, and its
// descriptor; per font the Type0 font, its CID font with whole-dot widths, the map from
// CID to glyph and the map from code to Unicode for text extraction; the code maps the
// fonts share; and the resources of the pages, which name every font used.
//
// A byte font's codes are the bytes themselves (one shared code map: code b is CID b,
// and its CIDToGIDMap gives the glyph of the code page's character for b). A UTF-8
// font's codes are given out in the order its characters are first drawn (PdfFonts). A
// glyph font's codes are two bytes, the glyph ids (Identity-H). TrueType faces are
// CIDFontType2 fonts with FontFile2 programs; CFF faces are CIDFontType0 fonts whose
// CIDs are glyph ids, with FontFile3 /OpenType programs, and their byte and UTF-8 fonts
// map codes to glyphs in an Encoding CMap of their own. Programs are hb-subset subsets
// that keep glyph ids.
#pragma once

namespace lpd {

class PdfFileWriter;
class PdfFonts;
class PdfFontPrograms;

// Writes every font the open document used, and the pages' resources.
void EmbedFonts(PdfFonts& fonts, PdfFileWriter& file, PdfFontPrograms& programs);

} // namespace lpd
