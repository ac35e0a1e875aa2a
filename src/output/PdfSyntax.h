// The PDF writer's pieces of PDF syntax: numbers, references, hexadecimal codes and
// text strings, appended to the bytes being put together.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "output/CodePage.h"

namespace lpd::pdf {

inline void AppendInt(std::string& s, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

inline void AppendReal(std::string& s, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    // Trim trailing zeros: 12.5000 → 12.5, 3.0000 → 3.
    char* end = r.ptr;
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.') --end;
    s.append(buf, end);
}

// "12 0 R"
inline std::string Ref(int id) {
    std::string s;
    AppendInt(s, id);
    return s + " 0 R";
}

// `digits` hexadecimal digits of v, in capitals.
inline void AppendHex16(std::string& s, uint32_t v, int digits) {
    constexpr char HEX[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        s += HEX[(v >> (4 * i)) & 0xF];
}

// A character in UTF-16BE, in hex: four digits, or eight for a surrogate pair.
inline void AppendUtf16(std::string& s, char32_t c) {
    if (c >= 0x10000) { // surrogate pair
        uint32_t v = uint32_t(c) - 0x10000;
        AppendHex16(s, 0xD800 + (v >> 10), 4);
        AppendHex16(s, 0xDC00 + (v & 0x3FF), 4);
    } else {
        AppendHex16(s, uint32_t(c), 4);
    }
}

// A PDF text string of bytes in a code page: UTF-16BE with byte order mark, in hex.
inline std::string TextString(const std::string& bytes, const CodePageTable& codePage) {
    std::string s = "<FEFF";
    for (unsigned char b : bytes)
        AppendHex16(s, uint32_t(codePage[b]), 4);
    return s + ">";
}

} // namespace lpd::pdf
