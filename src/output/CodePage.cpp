// Charset → code page → Unicode, through glibc iconv.
#include "output/CodePage.h"

#include <iconv.h>

#include <bit>
#include <cstring>

namespace lpd {

// The names are string literals and stay valid for the whole run. CodePages uses them as keys, so
// charsets 0 and 1, both CP1252, share one table.
const char* CodePageForCharSet(uint8_t charSet) {
    switch (charSet) {
    case 77:
        return "MACINTOSH";
    case 161:
        return "CP1253";
    case 162:
        return "CP1254";
    case 163:
        return "CP1258";
    case 177:
        return "CP1255";
    case 178:
        return "CP1256";
    case 186:
        return "CP1257";
    case 204:
        return "CP1251";
    case 222:
        return "CP874";
    case 238:
        return "CP1250";
    case 255:
        return "CP437";
    default:
        return "CP1252";
    }
}

// The table starts as the identity, and iconv overwrites the bytes it can convert. An unknown
// converter or an undefined byte therefore leaves the byte's own value in place.
CodePageTable BuildCodePageTable(uint8_t charSet) {
    const char* codePage = CodePageForCharSet(charSet);
    CodePageTable table;
    for (int b = 0; b < 256; ++b)
        table[b] = char32_t(b);
    iconv_t cd = iconv_open("UTF-32LE", codePage);
    if (cd == iconv_t(-1)) return table;
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        unsigned char out[8] = {};
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        // Puts the converter back in its initial state, so that nothing held from the byte before,
        // or from a failed conversion, reaches this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // CP1258 composes base letters with following accents, so a lone letter may
        // stay buffered in the converter: flush it.
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != size_t(-1) && inLeft == 0 &&
            iconv(cd, nullptr, nullptr, &outp, &outLeft) != size_t(-1) && sizeof out - outLeft >= 4)
            table[b] = char32_t(out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24);
    }
    iconv_close(cd);
    return table;
}

// The thresholds pick the shortest form. U+20AC takes the third branch: 0xE0 | 2, 0x80 | 0x02 and
// 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | c >> 6);
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | c >> 12);
        s += char(0x80 | (c >> 6 & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | c >> 18);
        s += char(0x80 | (c >> 12 & 0x3F));
        s += char(0x80 | (c >> 6 & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
}

// need_ is the full length of the character begun and have_ the bytes of it read so far; both are
// zero between characters. They outlive the call, so a character split between two blocks is still
// counted as one.
void Utf8Scan::Feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (need_ == 0) {
            if (b < 0x80) {
                // Runs of ASCII are passed over eight bytes at a time, up to the byte
                // before the next that is not ASCII.
                while (i + 9 <= n) {
                    uint64_t word;
                    // Copied because the address need not be aligned for a 64-bit read. The word
                    // starts after the current byte, already known to be ASCII.
                    std::memcpy(&word, p + i + 1, 8);
                    uint64_t high = word & 0x8080808080808080ull;
                    if (high) {
                        // The lowest high bit marks the first byte that is not ASCII. If that is
                        // the word's fourth byte, bit 31 is set and 31 / 8 = 3 bytes are skipped;
                        // the loop's own step then lands on it. In other byte orders the index
                        // stays and the scan moves on by single bytes.
                        if constexpr (std::endian::native == std::endian::little)
                            i += size_t(std::countr_zero(high) / 8);
                        break;
                    }
                    i += 8;
                }
                continue;
            }
            // A whole character within the block at once.
            char32_t c;
            // Zero means malformed or cut off by the end of the block. Both go on to the byte-wise
            // states below, which tell them apart as more bytes come.
            if (int len = DecodeUtf8At(p + i, n - i, c)) {
                i += size_t(len - 1);
                ++multiByte;
                continue;
            }
            lo_ = 0x80, hi_ = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                need_ = 2;
            } else if (b >= 0xE0 && b <= 0xEF) {
                need_ = 3;
                if (b == 0xE0) lo_ = 0xA0;
                if (b == 0xED) hi_ = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                need_ = 4;
                if (b == 0xF0) lo_ = 0x90;
                if (b == 0xF4) hi_ = 0x8F;
            } else {
                ++errors;
                continue;
            }
            have_ = 1;
            continue;
        }
        if (b >= lo_ && b <= hi_) {
            // The narrowed range holds for the second byte only; later ones may be anything from
            // 0x80 to 0xBF.
            lo_ = 0x80, hi_ = 0xBF;
            if (++have_ == need_) {
                need_ = have_ = 0;
                ++multiByte;
            }
            continue;
        }
        // A sequence cut short: its bytes are errors, and this byte is read anew.
        errors += have_;
        need_ = have_ = 0;
        // Undoes the loop's step. In E2 82 41 the 41 breaks the sequence: two errors are counted,
        // then 41 is read again as ASCII. At index 0 the unsigned value wraps and the step brings
        // it back to 0.
        --i;
    }
}

// Bytes still waiting for the rest of their character count as errors. The totals stay, and the
// state is ready for new data.
void Utf8Scan::Finish() {
    errors += have_;
    need_ = have_ = 0;
}

std::string DecodeToUtf8(const CodePageTable& table, std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        AppendUtf8(out, table[b]);
    return out;
}

} // namespace lpd
