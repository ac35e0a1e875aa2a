// Printer text is bytes in the single-byte code page of the font's character set
// (the Windows charset value of the queue's font). This maps a charset to its code
// page and decodes bytes to Unicode through iconv.
#pragma once

#include <array>
#include <cstddef>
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

// The 256 code points of a code page, by byte.
using CodePageTable = std::array<char32_t, 256>;

// The code points of a charset's code page, through iconv (tens of microseconds: a
// caller that needs them often keeps them, as CodePages does). Bytes the code page
// leaves undefined decode to the byte's own value (as Windows does for CP1252's 0x81,
// 0x8D, 0x8F, 0x90, 0x9D), so every byte decodes to something.
CodePageTable BuildCodePageTable(uint8_t charSet);

// Bytes of a code page as UTF-8.
std::string DecodeToUtf8(const CodePageTable& codePage, std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogates).
void AppendUtf8(std::string& s, char32_t c);

namespace detail {
// Per lead byte 0x80 + i: the length of its form (0: cannot lead), the range of the
// second byte (narrower after E0, ED, F0 and F4: no overlong forms, surrogates or code
// points past U+10FFFF) and the lead's bits of the code point.
struct Utf8Lead {
    uint8_t length, lo, hi, bits;
};
constexpr std::array<Utf8Lead, 128> MakeUtf8Leads() {
    std::array<Utf8Lead, 128> t{};
    for (unsigned b = 0xC2; b <= 0xF4; ++b) {
        Utf8Lead& l = t[b - 0x80];
        l.length = b <= 0xDF ? 2 : b <= 0xEF ? 3 : 4;
        l.lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        l.hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        l.bits = l.length == 2 ? 0x1F : l.length == 3 ? 0x0F : 0x07;
    }
    return t;
}
inline constexpr std::array<Utf8Lead, 128> UTF8_LEADS = MakeUtf8Leads();
} // namespace detail

// The character whose UTF-8 form starts at p[0] (a byte of 0x80 or more), with `left`
// bytes at p: when the form is whole and well formed, its length (2 to 4) with the
// code point in `c`, as Utf8Decoder decodes it; otherwise 0, and Utf8Decoder tells what
// the bytes are. For loops that read whole characters straight from a buffer: with four
// bytes at hand, forms of every length are read without a branch on the length.
inline int DecodeUtf8At(const unsigned char* p, std::size_t left, char32_t& c) {
    const detail::Utf8Lead& l = detail::UTF8_LEADS[p[0] & 0x7F];
    const unsigned n = l.length;
    if (n == 0 || left < n) return 0;
    const unsigned b1 = p[1];
    const unsigned b2 = left >= 3 ? p[2] : 0x80, b3 = left >= 4 ? p[3] : 0x80;
    const bool ok = b1 >= l.lo && b1 <= l.hi && (n < 3 || (b2 & 0xC0) == 0x80) &&
                    (n < 4 || (b3 & 0xC0) == 0x80);
    if (!ok) return 0;
    const char32_t all = char32_t(p[0] & l.bits) << 18 | char32_t(b1 & 0x3F) << 12 |
                         char32_t(b2 & 0x3F) << 6 | char32_t(b3 & 0x3F);
    c = all >> (6 * (4 - n));
    return int(n);
}

// Checks bytes for UTF-8, block after block, as Utf8Decoder would decode them: after
// the last block and Finish, `errors` counts the bytes that are not part of a character
// and `multiByte` the characters of two bytes or more.
struct Utf8Scan {
    long long errors = 0, multiByte = 0;
    void Feed(std::string_view bytes);
    void Finish();

  private:
    int need_ = 0, have_ = 0;
    uint8_t lo_ = 0x80, hi_ = 0xBF;
};

// UTF-8 decoded byte by byte, as data arrives in blocks. Only the shortest forms of
// U+0000..U+10FFFF without surrogates are characters; a byte that cannot begin or
// continue one is an error, reported on its own as `Error(byte)` (so the caller can
// show it as the code page's character for that byte), and a sequence cut short gives
// each of its bytes as an error before the byte that broke it is read anew.
class Utf8Decoder {
  public:
    // Feeds one byte; calls sink(char32_t code point) or error(uint8_t byte) for each
    // character or error it completes.
    template <typename Sink, typename Error> void Feed(uint8_t b, Sink&& sink, Error&& error) {
        if (need_ != 0) {
            if (b >= lo_ && b <= hi_) {
                cp_ = cp_ << 6 | (b & 0x3F);
                pending_[have_++] = b;
                lo_ = 0x80, hi_ = 0xBF;
                if (have_ == need_) {
                    need_ = have_ = 0;
                    ++multiByte_;
                    sink(cp_);
                }
                return;
            }
            for (int i = 0; i < have_; ++i)
                error(pending_[i]);
            errors_ += have_;
            need_ = have_ = 0;
        }
        if (b < 0x80) {
            sink(char32_t(b));
            return;
        }
        lo_ = 0x80, hi_ = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need_ = 2, cp_ = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 3, cp_ = b & 0x0F;
            if (b == 0xE0) lo_ = 0xA0; // no overlong forms
            if (b == 0xED) hi_ = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 4, cp_ = b & 0x07;
            if (b == 0xF0) lo_ = 0x90;
            if (b == 0xF4) hi_ = 0x8F; // nothing above U+10FFFF
        } else {
            ++errors_;
            error(b);
            return;
        }
        pending_[0] = b;
        have_ = 1;
    }
    // The end of the data: a sequence cut short gives its bytes as errors.
    template <typename Error> void Finish(Error&& error) {
        for (int i = 0; i < have_; ++i)
            error(pending_[i]);
        errors_ += have_;
        need_ = have_ = 0;
    }
    void Reset() { *this = Utf8Decoder{}; }
    // No character is half read.
    bool Idle() const { return need_ == 0; }
    // Since the last Reset: bytes that were errors, and characters of two bytes or more.
    long long Errors() const { return errors_; }
    long long MultiByte() const { return multiByte_; }

  private:
    char32_t cp_ = 0;
    uint8_t pending_[4] = {};
    int have_ = 0, need_ = 0;
    uint8_t lo_ = 0x80, hi_ = 0xBF; // the range the next continuation byte must lie in
    long long errors_ = 0, multiByte_ = 0;
};

// Appends the characters of one line of text to `text`: UTF-8 when `utf8`, a byte that
// is not part of a character standing for `table`'s character for it (as it prints);
// otherwise `table`'s character for each byte.
inline void AppendDecoded(std::u32string& text, std::string_view bytes, bool utf8,
                          const CodePageTable& table) {
    if (utf8) {
        Utf8Decoder decoder;
        auto each = [&](char32_t c) { text += c; };
        auto bad = [&](uint8_t b) { text += table[b]; };
        for (unsigned char b : bytes)
            decoder.Feed(b, each, bad);
        decoder.Finish(bad);
    } else {
        for (unsigned char b : bytes)
            text += table[b];
    }
}

} // namespace lpd
