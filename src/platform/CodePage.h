// Printer text is bytes in the single-byte code page of the font's character set
// (the Windows charset value of the queue's font). This maps a charset to its code
// page and decodes bytes to Unicode through iconv.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lpd {

// The iconv name of the code page for a Windows character set value:
// 0 ANSI and 1 DEFAULT → CP1252, 2 SYMBOL → CP1252, 77 MAC → MACINTOSH,
// 161 Greek → CP1253, 162 Turkish → CP1254, 163 Vietnamese → CP1258,
// 177 Hebrew → CP1255, 178 Arabic → CP1256, 186 Baltic → CP1257,
// 204 Russian → CP1251, 222 Thai → CP874, 238 Eastern Europe → CP1250,
// 255 OEM → CP437; any other value (also the double-byte Asian sets) → CP1252.
const char* CodePageForCharSet(uint8_t charSet);

// The 256 code points of a charset's code page, built once per charset. Bytes the
// code page leaves undefined decode to the byte's own value (as Windows does for
// CP1252's 0x81, 0x8D, 0x8F, 0x90, 0x9D), so every byte decodes to something.
const std::array<char32_t, 256>& CodePageTable(uint8_t charSet);

// Bytes of the charset's code page as UTF-8.
std::string DecodeToUtf8(uint8_t charSet, std::string_view bytes);

} // namespace lpd
