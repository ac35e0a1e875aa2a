// Byte translation: every input byte becomes the 0 to 5 output bytes of its entry in the
// queue's table. One byte is looked up at a time; there is no state between bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "spool/QueueConfig.h"

namespace lpd {

// The output of one input byte.
inline std::string_view TranslateByte(const TranslationTable& table, uint8_t byte) {
    const TranslationEntry& e = table[byte];
    std::size_t n = e.count > TRANSLATION_MAX_BYTES ? TRANSLATION_MAX_BYTES : e.count;
    return {reinterpret_cast<const char*>(e.bytes.data()), n};
}

// Appends the translation of `in` to `out` (at most 5 bytes per input byte).
void TranslateBytes(const TranslationTable& table, std::string_view in, std::string& out);

} // namespace lpd
