// CMap streams in PostScript CMap syntax, in blocks of at most 100 entries as the CMap
// format allows.
#include "output/PdfCMaps.h"

#include "output/PdfSyntax.h"

namespace lpd::pdf {

namespace {

// Builds each CMap as one string: Header writes the prologue and the code space ranges, the public
// functions append their mapping blocks, and TRAILER closes what Header opened. Header and Code
// get the same code spaces, so a code inside a range is written at the length declared for it. A
// block states its entry count before its entries, so the count must be settled first.
constexpr std::size_t BLOCK = 100; // entries per begin..end block
// A ToUnicode destination is a string of at most 512 bytes: 256 UTF-16 code units.
constexpr std::size_t MAX_TEXT_UNITS = 256;

void Decimal(std::string& s, uint64_t v) {
    s += std::to_string(v);
}

// The last range holding the code decides its length; outside all ranges, codes above 0xFF take
// two bytes and others one. With ranges 00-7F (one byte) and 8000-FFFF (two), 0x41 is written as
// 41 and 0x8000 as 8000.
void Code(std::string& s, const std::vector<CodeSpace>& spaces, uint32_t code) {
    int bytes = code > 0xFF ? 2 : 1;
    for (const CodeSpace& c : spaces)
        if (code >= c.low && code <= c.high) bytes = c.bytes;
    s += '<';
    AppendHex16(s, code, 2 * bytes);
    s += '>';
}

std::string Header(std::string_view name, std::string_view ordering, int type,
                   const std::vector<CodeSpace>& spaces) {
    std::string s = "%!PS-Adobe-3.0 Resource-CMap\n"
                    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (";
    s.append(ordering);
    s += ") /Supplement 0 >> def\n/CMapName /";
    s.append(name);
    s += " def\n/CMapType ";
    Decimal(s, uint64_t(type));
    s += " def\n";
    Decimal(s, spaces.size());
    s += " begincodespacerange\n";
    for (const CodeSpace& c : spaces) {
        s += '<';
        AppendHex16(s, c.low, 2 * c.bytes);
        s += "> <";
        AppendHex16(s, c.high, 2 * c.bytes);
        s += ">\n";
    }
    s += "endcodespacerange\n";
    return s;
}

const char TRAILER[] = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";

} // namespace

std::string CidCMap(std::string_view name, const std::vector<CodeSpace>& spaces,
                    const std::vector<std::pair<uint32_t, uint32_t>>& codeToCid) {
    std::string s = Header(name, "Identity", 1, spaces);
    // 250 pairs give blocks of 100, 100 and 50; an empty list gives no block.
    for (std::size_t start = 0; start < codeToCid.size(); start += BLOCK) {
        std::size_t end = std::min(codeToCid.size(), start + BLOCK);
        Decimal(s, end - start);
        s += " begincidchar\n";
        for (std::size_t i = start; i < end; ++i) {
            Code(s, spaces, codeToCid[i].first);
            s += ' ';
            Decimal(s, codeToCid[i].second);
            s += '\n';
        }
        s += "endcidchar\n";
    }
    return s + TRAILER;
}

std::string ToUnicodeCMap(const std::vector<CodeSpace>& spaces,
                          const std::vector<std::pair<uint32_t, std::u32string>>& codeToText) {
    std::string s = Header("Adobe-Identity-UCS", "UCS", 2, spaces);
    // Codes without text are dropped before the blocks are cut, so that each block's count matches
    // its lines.
    std::vector<const std::pair<uint32_t, std::u32string>*> entries;
    entries.reserve(codeToText.size());
    for (const auto& e : codeToText)
        if (!e.second.empty()) entries.push_back(&e);
    for (std::size_t start = 0; start < entries.size(); start += BLOCK) {
        std::size_t end = std::min(entries.size(), start + BLOCK);
        Decimal(s, end - start);
        s += " beginbfchar\n";
        for (std::size_t i = start; i < end; ++i) {
            Code(s, spaces, entries[i]->first);
            s += " <";
            std::size_t units = 0;
            for (char32_t c : entries[i]->second) {
                // Surrogates and values past U+10FFFF are not valid characters in UTF-16, so
                // U+FFFD stands in for them.
                if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
                std::size_t need = c >= 0x10000 ? 2 : 1;
                // A surrogate pair is never split: at 255 units a character needing two ends the
                // text.
                if (units + need > MAX_TEXT_UNITS) break;
                units += need;
                AppendUtf16(s, c);
            }
            s += ">\n";
        }
        s += "endbfchar\n";
    }
    return s + TRAILER;
}

} // namespace lpd::pdf
