// CMaps of the PDF writer's fonts: the map from a font's codes to its CIDs (the
// Encoding of a Type0 font) and the map from codes to the text they stand for
// (ToUnicode, for text extraction and search). A code's length in bytes is given by the
// code space range it falls in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lpd::pdf {

// Codes from `low` to `high`, each `bytes` long (1 or 2).
struct CodeSpace {
    uint32_t low = 0, high = 0;
    int bytes = 1;
};

// A CMap (CMapType 1) named `name` from codes to CIDs, the pairs ordered by code; codes
// not given map to CID 0.
std::string CidCMap(std::string_view name, const std::vector<CodeSpace>& spaces,
                    const std::vector<std::pair<uint32_t, uint32_t>>& codeToCid);

// A ToUnicode CMap (CMapType 2) from codes to texts, the pairs ordered by code. A text
// of several characters (a ligature glyph) maps its code to all of them; a text too
// long for one entry keeps its first characters. Codes with no text are left out.
std::string ToUnicodeCMap(const std::vector<CodeSpace>& spaces,
                          const std::vector<std::pair<uint32_t, std::u32string>>& codeToText);

} // namespace lpd::pdf
