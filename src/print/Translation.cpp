// Byte translation through a queue's table.
#include "print/Translation.h"

namespace lpd {

void TranslateBytes(const TranslationTable& table, std::string_view in, std::string& out) {
    out.reserve(out.size() + in.size() * TRANSLATION_MAX_BYTES);
    for (char c : in)
        out.append(TranslateByte(table, uint8_t(c)));
}

} // namespace lpd
