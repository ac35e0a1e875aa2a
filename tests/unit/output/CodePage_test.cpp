// Charset values map to their code pages, and bytes decode to the Unicode characters
// those code pages give them.
#include <gtest/gtest.h>

#include "output/CodePage.h"
#include "output/CodePages.h"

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
        EXPECT_EQ(DecodeToUtf8(BuildCodePageTable(c.charSet), c.bytes), c.utf8) << int(c.charSet);
    }
}

TEST(CodePage, EveryByteDecodesAndAsciiStaysAscii) {
    for (uint8_t cs : {0, 204, 238, 255, 161, 163}) {
        const auto t = BuildCodePageTable(cs);
        for (int b = 0x20; b < 0x7F; ++b)
            EXPECT_EQ(t[size_t(b)], char32_t(b)) << int(cs);
    }
    // Bytes CP1252 leaves undefined decode to their own value, as on Windows.
    EXPECT_EQ(BuildCodePageTable(0)[0x81], char32_t(0x81));
    EXPECT_EQ(BuildCodePageTable(0)[0x9D], char32_t(0x9D));
    // CP1258 composes: a lone base letter must still come out.
    EXPECT_EQ(BuildCodePageTable(163)['a'], char32_t('a'));
    EXPECT_EQ(BuildCodePageTable(163)[0xC3], char32_t(0x0102)); // Ă
}

// The kept tables are the built ones; charsets of one code page share one table, and a
// table stays where it is while more are made.
TEST(CodePage, KeptTablesAreTheBuiltOnesAndStayPut) {
    CodePages pages;
    const CodePageTable& ansi = pages.Table(0);
    EXPECT_EQ(ansi, BuildCodePageTable(0));
    EXPECT_EQ(&pages.Table(1), &ansi); // DEFAULT is CP1252 too
    for (uint8_t cs : {204, 238, 255, 161, 162, 163, 177, 178, 186, 222, 77})
        EXPECT_EQ(pages.Table(cs), BuildCodePageTable(cs)) << int(cs);
    EXPECT_EQ(&pages.Table(0), &ansi);
    EXPECT_NE(&pages.Table(204), &ansi);
}

} // namespace
} // namespace lpd

namespace lpd {
namespace {

// The decoder and the scan agree on every sample, whole and split at every point; the
// decoder gives each error byte back on its own and reads the byte that broke a
// sequence anew.
TEST(Utf8, DecoderAndScanAgreeSplitAnywhere) {
    struct Case {
        std::string bytes;
        std::u32string chars; // errors as 0x100 + byte
        long long errors, multiByte;
    } cases[] = {
        {"plain ASCII, longer than eight bytes", U"plain ASCII, longer than eight bytes", 0, 0},
        {"\xC3\xA9\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80", U"éЖ中😀", 0, 4},
        {"a\xC3(", U"a\x1C3(", 1, 0},
        {"\xE2\x82", U"\x1E2\x182", 2, 0},
        {"\xC0\xAF", U"\x1C0\x1AF", 2, 0},
        {"\xED\xA0\x80", U"\x1ED\x1A0\x180", 3, 0},
        {"\xF4\x90\x80\x80", U"\x1F4\x190\x180\x180", 4, 0},
        {"\xE0\x9F\x80", U"\x1E0\x19F\x180", 3, 0},
        {"\xEF\xBB\xBFok\xF0\x90\x80", U"\xFEFFok\x1F0\x190\x180", 3, 1},
        {"12345678\xC3\xA9"
         "12345678\xFF",
         U"12345678é12345678\x1FF", 1, 1},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
            SCOPED_TRACE(c.bytes + " split at " + std::to_string(split));
            Utf8Decoder decoder;
            std::u32string got;
            auto sink = [&](char32_t ch) { got += ch; };
            auto error = [&](uint8_t b) { got += char32_t(0x100 + b); };
            for (unsigned char b : c.bytes)
                decoder.Feed(b, sink, error);
            decoder.Finish(error);
            EXPECT_TRUE(got == c.chars);
            EXPECT_EQ(decoder.Errors(), c.errors);
            EXPECT_EQ(decoder.MultiByte(), c.multiByte);

            Utf8Scan scan;
            scan.Feed(std::string_view(c.bytes).substr(0, split));
            scan.Feed(std::string_view(c.bytes).substr(split));
            scan.Finish();
            EXPECT_EQ(scan.errors, c.errors);
            EXPECT_EQ(scan.multiByte, c.multiByte);
        }
    }
}

// A whole character read straight from a buffer is what the decoder makes of the same
// bytes; any other bytes are left to the decoder: every lead byte, every second byte,
// the edges of the other continuation ranges, and every length of what is left.
TEST(Utf8, CharacterReadAtOnceIsWhatTheDecoderReads) {
    const uint8_t later[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    long long whole = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (uint8_t third : later) {
                for (uint8_t fourth : later) {
                    const unsigned char bytes[] = {uint8_t(lead), uint8_t(second), third, fourth};
                    for (std::size_t left = 1; left <= 4; ++left) {
                        // The decoder on the same bytes: one character from all of the
                        // first n bytes, and no error on the way.
                        Utf8Decoder decoder;
                        int chars = 0, errors = 0;
                        char32_t got = 0;
                        std::size_t n = 0;
                        while (n < left && chars == 0 && errors == 0)
                            decoder.Feed(
                                bytes[n++], [&](char32_t c) { got = c, ++chars; },
                                [&](uint8_t) { ++errors; });
                        bool decoderWhole = chars == 1 && errors == 0 && n >= 2;
                        char32_t c = 0;
                        int len = DecodeUtf8At(bytes, left, c);
                        ASSERT_EQ(len > 0, decoderWhole)
                            << std::hex << lead << ' ' << second << ' ' << int(third) << ' '
                            << int(fourth) << " left " << left;
                        if (len > 0) {
                            EXPECT_EQ(std::size_t(len), n);
                            EXPECT_EQ(c, got);
                            ++whole;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(whole, 0);
}

// The scan passes over ASCII in words of eight bytes: a character or an error at every
// place in and after such a word is still counted.
TEST(Utf8, ScanCountsWhatFollowsAsciiAtEveryOffset) {
    for (std::size_t before = 0; before <= 17; ++before) {
        for (std::size_t between = 0; between <= 17; ++between) {
            std::string bytes = std::string(before, 'a') + "\xE4\xB8\xAD" +
                                std::string(between, 'b') + "\xFF" + "c";
            SCOPED_TRACE(std::to_string(before) + " before, " + std::to_string(between) +
                         " between");
            Utf8Scan scan;
            scan.Feed(bytes);
            scan.Finish();
            EXPECT_EQ(scan.multiByte, 1);
            EXPECT_EQ(scan.errors, 1);
        }
    }
}

} // namespace
} // namespace lpd
