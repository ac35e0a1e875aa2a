// The line model of the page path. A line is kept as bytes of the code page in
// lineBuffer_, or, for UTF-8 text, as UTF-8 while characters only follow one another
// (most lines) and by column once a backspace or a tab goes back over them.
#include "print/TextLine.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "output/TextShaper.h"
#include "print/Translation.h"

namespace lpd {

namespace {
// In unicodeLine_, the second column of a wide character (not a code point).
constexpr char32_t WIDE_TAIL = 0x110000;
constexpr std::size_t SCAN_BLOCK = 1 << 16; // data files are scanned for UTF-8 in these
constexpr int TAB_LIMIT = 598;              // a tab never moves past this column
} // namespace

TabStops BuildTabStops() {
    TabStops stops;
    stops.fill(1);
    for (int i = 9; i <= 593; i += 8)
        stops[std::size_t(i)] = 0;
    return stops;
}

int32_t NextTabStop(const TabStops& stops, int32_t column) {
    if (column < 0) column = 0;
    if (column >= TAB_STOP_SIZE) column = TAB_STOP_SIZE - 1;
    if (column < TAB_LIMIT) ++column;
    if (stops[std::size_t(column)] == 0) return column;
    while (column < TAB_LIMIT && stops[std::size_t(column)] != 0)
        ++column;
    return column < TAB_LIMIT ? column : TAB_LIMIT - 1;
}

bool TextIsUtf8(const std::string& dataPath, const QueueConfig& config) {
    if (config.scsEbcdic) return false;
    if (config.textEncoding == TEXT_UTF8) return true;
    if (config.textEncoding != TEXT_AUTOMATIC) return false;
    // Automatic: UTF-8 when the text (as the translation table gives it) is valid UTF-8
    // and holds characters of more than one byte; plain ASCII stays in the code page.
    std::FILE* f = std::fopen(dataPath.c_str(), "rb");
    if (!f) return false;
    Utf8Scan utf8;
    std::vector<char> buffer(SCAN_BLOCK);
    char* block = buffer.data();
    std::string translated;
    std::size_t n;
    do {
        n = std::fread(block, 1, SCAN_BLOCK, f);
        if (config.useTranslation) {
            translated.clear();
            for (std::size_t i = 0; i < n; ++i)
                for (char out : TranslateByte(config.translation, uint8_t(block[i])))
                    translated += out;
            utf8.Feed(translated);
        } else {
            utf8.Feed(std::string_view(block, n));
        }
    } while (n == SCAN_BLOCK && utf8.errors == 0);
    std::fclose(f);
    utf8.Finish();
    return utf8.errors == 0 && utf8.multiByte > 0;
}

TextLine::TextLine(LineSink& sink) : sink_(sink) {
    // Room for a line of four-byte characters, and for the eight-byte copies' overrun.
    utf8Line_.resize(std::size_t(LINE_BUFFER_SIZE) * 4 + 8);
    ClearLineBuffer();
}

const CodePageTable& TextLine::CodePage() {
    if (!codePage_) codePage_ = BuildCodePageTable(charSet_);
    return *codePage_;
}

void TextLine::Begin(uint8_t charSet, const TranslationTable* translation, bool wrap) {
    if (charSet != charSet_) codePage_.reset();
    charSet_ = charSet;
    translation_ = translation;
    wrap_ = wrap;
    column_ = 0;
    utf8_ = false;
    utf8Checked_ = false;
    decoder_.Reset();
    unicodeLine_.fill(U' ');
    unicodeUsed_ = 0;
    marks_.clear();
    wide_ = false;
    utf8Direct_ = true;
    utf8Bytes_ = 0;
    ClearLineBuffer();
}

void TextLine::SetUtf8(bool utf8, bool checked) {
    utf8_ = utf8;
    utf8Checked_ = checked;
    ClearLineBuffer();
}

void TextLine::End() {
    utf8_ = false;
    utf8Checked_ = false;
    wrap_ = false;
}

void TextLine::PutText(const char* text, std::size_t length) {
    if (utf8_ && !translation_) {
        PutUtf8Text(text, length);
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        uint8_t b = uint8_t(text[i]);
        if (translation_) {
            for (char out : TranslateByte(*translation_, b))
                PutTextChar(uint8_t(out));
        } else {
            PutTextChar(b);
        }
    }
}

void TextLine::FinishText() {
    if (utf8_) decoder_.Finish([this](uint8_t b) { PutTextCodePoint(CodePage()[b]); });
    if (column_ > 0) FlushLine();
}

void TextLine::ClearLineBuffer() {
    if (!utf8_) {
        lineBuffer_.fill(' ');
        return;
    }
    utf8Bytes_ = 0;
    if (utf8Direct_) return; // unicodeLine was not written
    utf8Direct_ = true;
    // Only the columns written since the last clear hold anything but blanks: those
    // before the column, and those a backspace went back over (unicodeUsed).
    int32_t used = std::min(std::max(unicodeUsed_, column_ + 1), LINE_BUFFER_SIZE);
    static constexpr char32_t blanks[8] = {U' ', U' ', U' ', U' ', U' ', U' ', U' ', U' '};
    char32_t* line = unicodeLine_.data();
    int32_t i = 0;
    for (; i + 8 <= used; i += 8)
        std::memcpy(line + i, blanks, sizeof blanks);
    for (; i < used; ++i)
        line[i] = U' ';
    unicodeUsed_ = 0;
    marks_.clear();
    wide_ = false;
}

void TextLine::FlushLine() {
    if (!utf8_) {
        sink_.PrintTextLine(lineBuffer_.data(), column_);
    } else if (utf8Direct_) {
        sink_.PrintTextLine(utf8Line_.data(), utf8Bytes_);
    } else {
        int32_t n = EncodeUnicodeLine();
        sink_.PrintTextLine(utf8Line_.data(), n);
    }
    ClearLineBuffer();
    column_ = 0;
}

void TextLine::MakeColumns() {
    if (!utf8Direct_) return;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8Line_.data());
    const std::size_t n = std::size_t(utf8Bytes_);
    char32_t* line = unicodeLine_.data();
    int32_t column = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t c = p[i];
        int len = c < 0x80 ? 1 : DecodeUtf8At(p + i, n - i, c);
        if (len == 0) len = 1; // cannot happen: the bytes were whole characters
        i += std::size_t(len);
        const int width = c < 0x80 ? 1 : ColumnWidth(c);
        if (width == 0) {
            marks_.push_back({ClusterColumn(column), c});
            continue;
        }
        line[column] = c;
        if (width == 2) line[column + 1] = WIDE_TAIL, wide_ = true;
        column += width;
    }
    utf8Direct_ = false;
}

int32_t TextLine::ClusterColumn(int32_t column) const {
    if (column <= 0) return 0;
    --column;
    if (unicodeLine_[std::size_t(column)] == WIDE_TAIL && column > 0) --column;
    return column;
}

void TextLine::ClearColumn(int32_t column) {
    if (column < 0 || column >= LINE_BUFFER_SIZE) return;
    char32_t& cell = unicodeLine_[std::size_t(column)];
    if (cell == WIDE_TAIL) {
        if (column > 0) ClearColumn(column - 1);
        cell = U' ';
        return;
    }
    if (column + 1 < LINE_BUFFER_SIZE && unicodeLine_[std::size_t(column + 1)] == WIDE_TAIL)
        unicodeLine_[std::size_t(column + 1)] = U' ';
    cell = U' ';
    if (!marks_.empty())
        std::erase_if(marks_, [column](const auto& m) { return m.first == column; });
}

int32_t TextLine::EncodeUnicodeLine() {
    std::string& line = utf8Line_;
    if (line.size() < std::size_t(LINE_BUFFER_SIZE) * 4)
        line.resize(std::size_t(LINE_BUFFER_SIZE) * 4);
    char* out = line.data();
    const char32_t* in = unicodeLine_.data();
    const int32_t columns = column_;
    // The marks of each column follow its character, in the order they came.
    std::stable_sort(marks_.begin(), marks_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t mark = 0;
    for (int32_t i = 0; i < columns || (mark < marks_.size() && marks_[mark].first < columns);) {
        char32_t c;
        if (mark < marks_.size() && marks_[mark].first < i) {
            c = marks_[mark++].second;
        } else if (i < columns) {
            c = in[i++];
            if (c == WIDE_TAIL) continue;
        } else {
            break;
        }
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | c >> 6);
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = char(0xE0 | c >> 12);
            *out++ = char(0x80 | (c >> 6 & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        } else {
            *out++ = char(0xF0 | c >> 18);
            *out++ = char(0x80 | (c >> 12 & 0x3F));
            *out++ = char(0x80 | (c >> 6 & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    return int32_t(out - line.data());
}

void TextLine::WrapFullBuffer() {
    int32_t done;
    if (!utf8_) {
        done = sink_.PrintLineHead(lineBuffer_.data(), column_);
    } else {
        int32_t n = EncodeUnicodeLine();
        done = sink_.PrintLineHead(utf8Line_.data(), n);
    }
    if (done <= 0) { // one piece wider than the whole buffer: print it all
        FlushLine();
        return;
    }
    if (utf8_) done = Utf8Columns(std::string_view(utf8Line_.data(), std::size_t(done)));
    if (done <= 0 || done > column_) {
        FlushLine();
        return;
    }
    int32_t rest = column_ - done;
    std::copy_n(lineBuffer_.begin() + done, rest, lineBuffer_.begin());
    std::fill(lineBuffer_.begin() + rest, lineBuffer_.end(), ' ');
    if (utf8_) {
        std::copy_n(unicodeLine_.begin() + done, rest, unicodeLine_.begin());
        std::fill(unicodeLine_.begin() + rest, unicodeLine_.end(), U' ');
        unicodeUsed_ = rest;
        std::erase_if(marks_, [done](const auto& m) { return m.first < done; });
        for (auto& m : marks_)
            m.first -= done;
    }
    column_ = rest;
}

int32_t Utf8Columns(std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    int32_t columns = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c = p[i];
        int len = c < 0x80 ? 1 : DecodeUtf8At(p + i, utf8.size() - i, c);
        if (len == 0) len = 1;
        i += std::size_t(len);
        columns += c < 0x80 ? 1 : ColumnWidth(c);
    }
    return columns;
}

namespace {

// Copies the printable ASCII (0x20 to 0x7F) from p on, at most `limit` bytes, to out;
// returns the bytes copied. Up to 8 bytes past them may be written too.
std::size_t CopyPrintableAscii(const unsigned char* p, std::size_t limit, char* out) {
    std::size_t i = 0;
    // Eight at a time: a byte of 0x80 or more, or one below 0x20 (whose subtraction
    // borrows), sets its high bit in the test.
    for (; i + 8 <= limit; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (((w - 0x2020202020202020ull) | w) & 0x8080808080808080ull) break;
        std::memcpy(out + i, &w, 8);
    }
    for (; i < limit && p[i] >= 0x20 && p[i] < 0x80; ++i)
        out[i] = char(p[i]);
    return i;
}

// Text known to be whole UTF-8 characters, copied eight bytes at a time onto the line
// (`bytes` of it used, `chars` characters, 8 bytes more to spare) while they hold no
// control (below 0x20), no 0xEF (the first byte of U+FEFF, which takes no column), no
// soft hyphen (U+00AD, 0xC2 0xAD, takes no column), and no first byte of a character
// that may take other than one column: 0xCC and 0xCD (combining marks), 0xD2 (Cyrillic
// marks) and from 0xD6 up (Hebrew on, wide characters), so that each character is one
// column,
// each piece ending where a character ends, up to maxChars characters and never more
// than four bytes a character (were the data to be something else after all); returns
// the bytes taken from p. Stops 8 bytes before the end, where a character may go on in
// the next block.
std::size_t CopyCheckedUtf8(const unsigned char* p, std::size_t length, char* line, int32_t& bytes,
                            int32_t& chars, int32_t maxChars) {
    constexpr uint64_t HIGH = 0x8080808080808080ull, ONES = 0x0101010101010101ull;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 9 <= length) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // A byte that is zero in x, y, z or v: 0xEF; a soft hyphen (0xC2 0xAD); 0xCC
            // or 0xCD; 0xD2; and (the last term) a byte of 0xD6 or more.
            const uint64_t x = w ^ (0xEF * ONES);
            const uint64_t y = (w ^ (0xC2 * ONES)) | ((w >> 8) ^ (0xAD * ONES));
            const uint64_t z = (w & (0xFE * ONES)) ^ (0xCC * ONES);
            const uint64_t v = w ^ (0xD2 * ONES);
            if (((w - 0x20 * ONES) & ~w & HIGH) | ((x - ONES) & ~x & HIGH) |
                    ((y - ONES) & ~y & HIGH) | ((z - ONES) & ~z & HIGH) | ((v - ONES) & ~v & HIGH) |
                    (((w & ~HIGH) + 0x2A * ONES) & w & HIGH) ||
                p[i + 7] == 0xC2)
                break;
            uint64_t follow = w & ~(w << 1) & HIGH; // bytes 10xxxxxx: inside a character
            int32_t k = 8;
            if ((p[i + 8] & 0xC0) == 0x80) { // the last character goes on: up to its start
                uint64_t starts = ~follow & HIGH;
                k = starts ? (63 - std::countl_zero(starts)) / 8 : 0;
                if (k == 0) break;
                follow &= (uint64_t(1) << (8 * k)) - 1;
            }
            int32_t n = k - std::popcount(follow);
            if (chars + n > maxChars || bytes + k > 4 * (chars + n)) break;
            std::memcpy(line + bytes, &w, 8);
            bytes += k;
            chars += n;
            i += std::size_t(k);
        }
    }
    return i;
}

} // namespace

void TextLine::PutUtf8Text(const char* text, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < length;) {
        if (decoder_.Idle() && utf8Direct_) {
            // Written on as UTF-8: runs of printable ASCII and whole characters, up to
            // the line's last column.
            char* out = utf8Line_.data();
            if (utf8Checked_) {
                i += CopyCheckedUtf8(p + i, length - i, out, utf8Bytes_, column_,
                                     LINE_BUFFER_SIZE - 1);
            }
            std::size_t room = std::size_t(LINE_BUFFER_SIZE - 1 - column_);
            std::size_t run =
                CopyPrintableAscii(p + i, std::min(room, length - i), out + utf8Bytes_);
            column_ += int32_t(run);
            utf8Bytes_ += int32_t(run);
            i += run;
            if (i == length) break;
            char32_t c;
            if (p[i] >= 0x80 && run < room) {
                int n = DecodeUtf8At(p + i, length - i, c);
                const int width = n ? ColumnWidth(c) : 0;
                if (n && std::size_t(width) <= room - run) {
                    if (c != 0xFEFF) { // (which is dropped)
                        char* to = out + utf8Bytes_;
                        to[0] = char(p[i]), to[1] = char(p[i + 1]);
                        if (n > 2) to[2] = char(p[i + 2]);
                        if (n > 3) to[3] = char(p[i + 3]);
                        utf8Bytes_ += n;
                        column_ += width;
                    }
                    i += std::size_t(n);
                    continue;
                }
            }
        } else if (decoder_.Idle() && column_ >= 0 && SimpleColumns()) {
            char32_t* line = unicodeLine_.data();
            int32_t column = column_;
            while (i < length && column < LINE_BUFFER_SIZE - 1 && p[i] >= 0x20 && p[i] < 0x80)
                line[column++] = p[i++];
            column_ = column;
            if (i == length) break;
            char32_t c;
            if (p[i] >= 0x80) {
                if (int n = DecodeUtf8At(p + i, length - i, c)) {
                    PutTextCodePoint(c);
                    i += std::size_t(n);
                    continue;
                }
            }
        }
        PutTextChar(p[i++]);
    }
}

// Tab, line feed and form feed, the same in every text encoding.
void TextLine::PutLineControl(uint8_t control) {
    switch (control) {
    case 0x09:
        column_ = NextTabStop(tabStops_, column_);
        return;
    case 0x0a:
        FlushLine();
        return;
    case 0x0c:
        if (column_ > 0) FlushLine();
        sink_.FormFeed();
        return;
    default:
        return;
    }
}

void TextLine::PutTextChar(uint8_t byte) {
    if (utf8_) {
        if (byte >= 0x20 && byte < 0x80 && decoder_.Idle() && column_ < LINE_BUFFER_SIZE - 1 &&
            column_ >= 0 && (utf8Direct_ || SimpleColumns())) {
            if (utf8Direct_)
                utf8Line_[std::size_t(utf8Bytes_++)] = char(byte);
            else
                unicodeLine_[std::size_t(column_)] = byte;
            ++column_;
            return;
        }
        // A byte that is not part of a character prints as the code page's character.
        decoder_.Feed(
            byte, [this](char32_t c) { PutTextCodePoint(c); },
            [this](uint8_t b) { PutTextCodePoint(CodePage()[b]); });
        return;
    }
    switch (byte) {
    case 0x00:
    case 0x0d:
        return;
    case 0x08:
        if (column_ > 0) --column_;
        return;
    case 0x09:
    case 0x0a:
    case 0x0c:
        PutLineControl(byte);
        return;
    default:
        if (byte < 0x20) return;
        if (column_ < 0) column_ = 0;
        if (wrap_ && column_ >= LINE_BUFFER_SIZE) WrapFullBuffer();
        if (column_ >= LINE_BUFFER_SIZE) column_ = LINE_BUFFER_SIZE - 1;
        lineBuffer_[std::size_t(column_)] = char(byte);
        // Characters beyond the last position land on it; a wrapping queue keeps them
        // all, continuing the line on the next.
        if (column_ < LINE_BUFFER_SIZE - 1 || wrap_) ++column_;
        return;
    }
}

// The same rules as for bytes, a character taking its columns. U+FEFF (a byte order mark, or
// a zero-width no-break space) takes no column.
void TextLine::PutTextCodePoint(char32_t c) {
    if (utf8Direct_) {
        // A line written on as UTF-8 stays so while characters follow one another.
        const int width = c < 0x80 ? 1 : ColumnWidth(c);
        if (c >= 0x20 && c != 0xFEFF && column_ + width <= LINE_BUFFER_SIZE - 1) {
            char* out = utf8Line_.data() + utf8Bytes_;
            if (c < 0x80) {
                *out++ = char(c);
            } else if (c < 0x800) {
                *out++ = char(0xC0 | c >> 6);
                *out++ = char(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *out++ = char(0xE0 | c >> 12);
                *out++ = char(0x80 | (c >> 6 & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            } else {
                *out++ = char(0xF0 | c >> 18);
                *out++ = char(0x80 | (c >> 12 & 0x3F));
                *out++ = char(0x80 | (c >> 6 & 0x3F));
                *out++ = char(0x80 | (c & 0x3F));
            }
            utf8Bytes_ = int32_t(out - utf8Line_.data());
            column_ += width;
            return;
        }
        if (c == 0x09) { // blanks up to the tab stop
            int32_t to = NextTabStop(tabStops_, column_);
            if (to >= column_ && to < LINE_BUFFER_SIZE - 1) {
                std::memset(utf8Line_.data() + utf8Bytes_, ' ', std::size_t(to - column_));
                utf8Bytes_ += to - column_;
                column_ = to;
                return;
            }
        }
        // A backspace, a tab back or the last column: the line is kept by column from
        // here on. Line ends and other controls leave the columns as they are.
        if (c == 0x08 || c == 0x09 || (c >= 0x20 && c != 0xFEFF)) MakeColumns();
    }
    if (c < 0x20) {

        switch (c) {
        case 0x08:
            // What lies past the column stays on the line, to be cleared with it.
            unicodeUsed_ = std::max(unicodeUsed_, column_ + 1);
            // Back over a whole character: a wide one takes two columns.
            column_ = ClusterColumn(column_);
            return;
        case 0x09:
        case 0x0a:
        case 0x0c:
            PutLineControl(uint8_t(c));
            return;
        default:
            return; // NUL, CR and the other controls
        }
    }
    if (c == 0xFEFF) return;
    if (column_ < 0) column_ = 0;
    const int width = ColumnWidth(c);
    if (width == 0) {
        if (column_ < unicodeUsed_) {
            // A character is at the column (a backspace went back over it, or it landed
            // on the last): the mark is struck over it, and the column moves past it.
            if (unicodeLine_[std::size_t(column_)] == WIDE_TAIL) column_ = ClusterColumn(column_);
            marks_.push_back({column_, c});
            const bool wide = column_ + 1 < LINE_BUFFER_SIZE &&
                              unicodeLine_[std::size_t(column_ + 1)] == WIDE_TAIL;
            column_ =
                std::min(column_ + (wide ? 2 : 1), wrap_ ? LINE_BUFFER_SIZE : LINE_BUFFER_SIZE - 1);
        } else { // on the character before it (at the start, on a blank)
            marks_.push_back({ClusterColumn(column_), c});
        }
        return;
    }
    if (wrap_ && column_ + width > LINE_BUFFER_SIZE) WrapFullBuffer();
    // A wide character with no room before the last column lands on it, as every
    // character past the line's end does.
    if (column_ >= LINE_BUFFER_SIZE || (!wrap_ && column_ + width > LINE_BUFFER_SIZE - 1))
        column_ = LINE_BUFFER_SIZE - 1;
    // What the character lands on goes, the whole of a wide character it covers a half of.
    ClearColumn(column_);
    const bool both = width == 2 && column_ + 1 < LINE_BUFFER_SIZE;
    if (both) ClearColumn(column_ + 1);
    unicodeLine_[std::size_t(column_)] = c;
    if (both) unicodeLine_[std::size_t(column_ + 1)] = WIDE_TAIL, wide_ = true;
    unicodeUsed_ = std::max(unicodeUsed_, column_ + (both ? 2 : 1));
    if (column_ + width <= LINE_BUFFER_SIZE - 1 || wrap_)
        column_ += both ? 2 : 1;
    else
        column_ = LINE_BUFFER_SIZE - 1;
}

} // namespace lpd
