// Charset values map to their code pages, and bytes decode to the Unicode characters
// those code pages give them.
#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace lpd {
namespace {

TEST(CodePage, CharSetsDecodeToTheirCodePages) {
    struct Case {
        uint8_t charSet;
        const char* codePage;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {0, "CP1252", "caf\xE9 \x80 \x93q\x94", "café € “q”"},
        {1, "CP1252", "\xE9", "é"},
        {2, "CP1252", "\xE9", "é"}, // symbol fonts keep the byte's Latin glyph
        {204, "CP1251", "\xC0\xE1\xE2 \xA8", "Абв Ё"},
        {238, "CP1250", "\x8A\xB9\xE8\xF8", "Šąčř"},
        {255, "CP437", "\x82\xC9\xCD\xBB\xB0", "é╔═╗░"},
        {161, "CP1253", "\xC1\xE2\xE3", "Αβγ"},
        {162, "CP1254", "\xD0\xFE", "Ğş"},
        {177, "CP1255", "\xE0\xE1", "אב"},
        {178, "CP1256", "\xC7", "ا"},
        {186, "CP1257", "\xC0\xE8", "Ąč"},
        {222, "CP874", "\xA1", "ก"},
        {77, "MACINTOSH", "\x8E", "é"},
        {128, "CP1252", "\xE9", "é"}, // double-byte sets are not single-byte code pages
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(CodePageForCharSet(c.charSet), c.codePage) << int(c.charSet);
        EXPECT_EQ(DecodeToUtf8(c.charSet, c.bytes), c.utf8) << int(c.charSet);
    }
}

TEST(CodePage, EveryByteDecodesAndAsciiStaysAscii) {
    for (uint8_t cs : {0, 204, 238, 255, 161, 163}) {
        const auto& t = CodePageTable(cs);
        for (int b = 0x20; b < 0x7F; ++b)
            EXPECT_EQ(t[size_t(b)], char32_t(b)) << int(cs);
    }
    // Bytes CP1252 leaves undefined decode to their own value, as on Windows.
    EXPECT_EQ(CodePageTable(0)[0x81], char32_t(0x81));
    EXPECT_EQ(CodePageTable(0)[0x9D], char32_t(0x9D));
    // CP1258 composes: a lone base letter must still come out.
    EXPECT_EQ(CodePageTable(163)['a'], char32_t('a'));
    EXPECT_EQ(CodePageTable(163)[0xC3], char32_t(0x0102)); // Ă
}

} // namespace
} // namespace lpd
