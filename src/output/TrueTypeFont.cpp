// TrueType tables read directly (big-endian, no outside font library): enough of head,
// hhea, hmtx, maxp, OS/2, post, name, cmap, loca and glyf for metrics, glyph lookup
// and a glyph subset for embedding.
#include "output/TrueTypeFont.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace lpd {

namespace {

// Parses a font file into metrics and lookup tables, then answers glyph and size queries from
// them, or writes a smaller font file. Load gets the bytes and hands them to Parse, which checks
// the table directory once and fills the members that the const methods read. Table views point
// into data_, so they are valid only while the font object lives. U16 and the readers built on it
// return 0 past the end of their view, so a truncated table yields zeros rather than a read out of
// bounds.
uint16_t U16(std::string_view d, size_t at) {
    if (at + 2 > d.size()) return 0;
    return uint16_t(uint8_t(d[at]) << 8 | uint8_t(d[at + 1]));
}
int16_t S16(std::string_view d, size_t at) {
    return int16_t(U16(d, at));
}
uint32_t U32(std::string_view d, size_t at) {
    return uint32_t(U16(d, at)) << 16 | U16(d, at + 2);
}
void Put16(std::string& s, uint16_t v) {
    s += char(v >> 8);
    s += char(v & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v >> 16));
    Put16(s, uint16_t(v & 0xFFFF));
}
// A short last word is filled up with zero bytes and the sum wraps at 32 bits: "ABCDE" gives
// 0x41424344 + 0x45000000 = 0x86424344. Zero padding after a table therefore doesn't change its
// sum.
uint32_t CheckSum(std::string_view t) {
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | (i + k < t.size() ? uint8_t(t[i + k]) : 0);
        sum += v;
    }
    return sum;
}

} // namespace

// Returns null when the file can't be opened or Parse rejects it. The descriptor is closed before
// Parse runs, since a mapping outlives it, and the destructor releases the mapping of a rejected
// font.
std::shared_ptr<const TrueTypeFont> TrueTypeFont::Load(const std::string& path, int index) {
    auto font = std::shared_ptr<TrueTypeFont>(new TrueTypeFont);
    font->path_ = path;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            font->mapped_ = p;
            font->mappedSize_ = size_t(st.st_size);
            font->data_ = std::string_view(static_cast<const char*>(p), size_t(st.st_size));
        }
    }
    // Without a mapping the bytes are read into readData_. data_ is set only after the last
    // append, because growing the string may move its buffer.
    if (!font->mapped_) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            font->readData_.append(buf, size_t(n));
        font->data_ = font->readData_;
    }
    ::close(fd);
    if (!font->Parse(index)) return nullptr;
    return font;
}

TrueTypeFont::~TrueTypeFont() {
    if (mapped_) ::munmap(mapped_, mappedSize_);
}

// A missing table comes back empty, so callers test the size instead of an error. The substr needs
// no check here: Parse stores only entries that lie within the file.
std::string_view TrueTypeFont::TableData(const char* tag) const {
    for (const auto& [name, t] : tables_)
        if (name == tag) return data_.substr(t.offset, t.length);
    return {};
}

// A false return can leave members half filled; Load then drops the object. Directory first, then
// head, hhea and maxp, because the later steps need numGlyphs_ and numHMetrics_.
bool TrueTypeFont::Parse(int index) {
    std::string_view d(data_);
    index_ = index;
    size_t base = 0;
    // A collection lists its fonts' directory offsets from byte 12, four bytes each: index 2 is
    // read at 20. For a plain font file the index isn't checked.
    if (d.substr(0, 4) == "ttcf") {
        if (index < 0 || uint32_t(index) >= U32(d, 8)) return false;
        base = U32(d, 12 + 4 * size_t(index));
    }
    uint32_t version = U32(d, base);
    if (version != 0x00010000 && d.substr(base, 4) != "true") return false;
    uint16_t numTables = U16(d, base + 4);
    for (uint16_t i = 0; i < numTables; ++i) {
        size_t rec = base + 12 + 16 * size_t(i);
        if (rec + 16 > d.size()) return false;
        Table t{U32(d, rec + 8), U32(d, rec + 12)};
        // The sum is made in size_t, as 32 bits would wrap: 0xFFFFFFF0 + 0x20 would become 0x10
        // and pass.
        if (size_t(t.offset) + t.length > d.size()) return false;
        tables_.emplace_back(std::string(d.substr(rec, 4)), t);
    }
    auto head = TableData("head"), hhea = TableData("hhea"), maxp = TableData("maxp");
    auto hmtx = TableData("hmtx"), cmap = TableData("cmap");
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6 || hmtx.empty() || cmap.empty() ||
        TableData("glyf").empty() || TableData("loca").empty())
        return false;
    unitsPerEm_ = U16(head, 18);
    if (unitsPerEm_ == 0) return false;
    xMin_ = S16(head, 36);
    yMin_ = S16(head, 38);
    xMax_ = S16(head, 40);
    yMax_ = S16(head, 42);
    italic_ = U16(head, 44) & 2;
    longLoca_ = S16(head, 50) == 1;
    hheaAscender_ = S16(hhea, 4);
    hheaDescender_ = S16(hhea, 6);
    hheaLineGap_ = S16(hhea, 8);
    advanceWidthMax_ = U16(hhea, 10);
    numHMetrics_ = U16(hhea, 34);
    numGlyphs_ = U16(maxp, 4);
    winAscent_ = uint16_t(std::max<int>(hheaAscender_, 0));
    winDescent_ = uint16_t(std::max<int>(-hheaDescender_, 0));
    capHeight_ = int16_t(winAscent_ * 7 / 10);
    if (auto os2 = TableData("OS/2"); os2.size() >= 78) {
        weightClass_ = U16(os2, 4);
        italic_ = italic_ || (U16(os2, 62) & 1);
        winAscent_ = U16(os2, 74);
        winDescent_ = U16(os2, 76);
        if (U16(os2, 0) >= 2 && os2.size() >= 90) capHeight_ = S16(os2, 88);
    }
    if (auto post = TableData("post"); post.size() >= 16) {
        // Only the whole part of a 16.16 number is read, which rounds down: -12.5 is stored as
        // 0xFFF38000 and gives -13.
        italicAngle_ = S16(post, 4);
        fixedPitch_ = U32(post, 12) != 0;
    }
    if (numHMetrics_ == 0 || hmtx.size() < 4 * size_t(numHMetrics_)) return false;
    advances_.resize(numGlyphs_);
    // Glyphs past the last full metric share its advance, which is how fixed-pitch fonts can store
    // a single one. A count of 0 was refused above because it leaves no last entry.
    for (uint16_t g = 0; g < numGlyphs_; ++g)
        advances_[g] = U16(hmtx, 4 * size_t(std::min<uint16_t>(g, numHMetrics_ - 1)));

    // PostScript name (name id 6).
    if (auto name = TableData("name"); name.size() >= 6) {
        uint16_t count = U16(name, 2), strings = U16(name, 4);
        // Goes on to the next record while psName_ is empty, so a name with no usable character
        // doesn't end the search.
        for (uint16_t i = 0; i < count && psName_.empty(); ++i) {
            size_t r = 6 + 12 * size_t(i);
            uint16_t platform = U16(name, r), nameId = U16(name, r + 6);
            uint16_t len = U16(name, r + 8), off = U16(name, r + 10);
            if (nameId != 6 || size_t(strings) + off + len > name.size()) continue;
            auto s = name.substr(size_t(strings) + off, len);
            std::string out;
            // These platforms store UTF-16 big-endian; the odd bytes are the low halves, enough
            // for an ASCII name.
            if (platform == 3 || platform == 0)
                for (size_t k = 1; k < s.size(); k += 2)
                    out += s[k];
            else
                out = std::string(s);
            // Blanks and PostScript delimiters would break a name written into a document. The
            // range test comes first because strchr also finds the terminating zero.
            for (char c : out)
                if (c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c)) psName_ += c;
        }
    }
    if (psName_.empty()) psName_ = "Font";

    // Character map: Unicode full (3,10 / 0,4 format 12), Unicode BMP (3,1 / 0,3 format
    // 4) or symbol (3,0, codes at U+F000 + byte).
    size_t best = 0;
    int bestRank = 0;
    uint16_t nSub = U16(cmap, 2);
    for (uint16_t i = 0; i < nSub; ++i) {
        size_t r = 4 + 8 * size_t(i);
        uint16_t platform = U16(cmap, r), enc = U16(cmap, r + 2);
        uint32_t off = U32(cmap, r + 4);
        if (off + 4 > cmap.size()) continue;
        uint16_t format = U16(cmap, off);
        int rank = 0;
        if (format == 12 && (platform == 3 || platform == 0))
            rank = 4;
        else if (format == 4 && platform == 3 && enc == 1)
            rank = 3;
        else if (format == 4 && platform == 0)
            rank = 2;
        else if (format == 4 && platform == 3 && enc == 0)
            rank = 1;
        // Strictly greater, so the first of several subtables of equal rank is kept.
        if (rank > bestRank) bestRank = rank, best = off;
    }
    if (bestRank == 0) return false;
    symbolCmap_ = bestRank == 1;
    bmp_.assign(0x10000, 0);
    auto sub = cmap.substr(best);
    if (U16(sub, 0) == 4) {
        uint16_t segX2 = U16(sub, 6);
        // Four parallel arrays of segX2 bytes each; 16 rather than 14 skips the two padding bytes
        // after the end codes.
        size_t ends = 14, starts = 16 + segX2, deltas = starts + segX2, ranges = deltas + segX2;
        for (size_t s = 0; s < segX2 / 2u; ++s) {
            uint16_t end = U16(sub, ends + 2 * s), start = U16(sub, starts + 2 * s);
            uint16_t delta = U16(sub, deltas + 2 * s), range = U16(sub, ranges + 2 * s);
            // c is 32 bits wide so that it can pass an end of 0xFFFF; that code itself only closes
            // the segment list.
            for (uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
                uint16_t g;
                if (range == 0) {
                    // The addition is meant to wrap at 16 bits: 0x41 + 0xFFE3 = 0x10024 gives
                    // glyph 0x24.
                    g = uint16_t(c + delta);
                } else {
                    // The range offset counts from its own place in the array, hence ranges + 2 *
                    // s. A 0 found there means no glyph, so delta isn't added to it.
                    size_t at = ranges + 2 * s + range + 2 * (c - start);
                    g = U16(sub, at);
                    if (g) g = uint16_t(g + delta);
                }
                if (g < numGlyphs_) bmp_[c] = g;
            }
        }
    } else {
        uint32_t groups = U32(sub, 12);
        for (uint32_t i = 0; i < groups; ++i) {
            size_t r = 16 + 12 * size_t(i);
            if (r + 12 > sub.size()) break;
            uint32_t start = U32(sub, r), end = U32(sub, r + 4), glyph = U32(sub, r + 8);
            for (uint64_t c = start; c <= end && c <= 0x10FFFF; ++c) {
                uint32_t g = uint32_t(glyph + (c - start));
                // Glyph numbers rise with the codes, so the first one out of range ends the group.
                if (g >= numGlyphs_) break;
                if (c < 0x10000)
                    bmp_[c] = uint16_t(g);
                else
                    astral_.emplace_back(char32_t(c), uint16_t(g));
                if (c - start > 0x10000) break; // a malformed group never runs away
            }
        }
    }
    return true;
}

// Returns 0, the missing glyph, for a character without one. In a symbol font 0x41 is tried at
// 0xF041 first, then at 0x41 itself.
uint16_t TrueTypeFont::GlyphFor(char32_t c) const {
    if (symbolCmap_) {
        if (c < 0x100 && bmp_[0xF000 + c]) return bmp_[0xF000 + c];
        return c < 0x10000 ? bmp_[c] : 0;
    }
    if (c < 0x10000) return bmp_[c];
    for (const auto& [cp, g] : astral_)
        if (cp == c) return g;
    return 0;
}

// A negative height is the em size itself, a positive one the cell height (ascent plus descent),
// and 0 stands for 12 points. With ascent 1854, descent 434, 2048 units and 96 dpi, 0 becomes 16 *
// 2288 / 2048 = 17.875, rounded to 18, and so an em of about 16.11.
double TrueTypeFont::EmSizeForHeight(int32_t height, int32_t dpi) const {
    if (height < 0) return -double(height);
    int cell = winAscent_ + winDescent_;
    if (height == 0) height = int32_t(std::lround(12.0 * dpi / 72.0 * cell / unitsPerEm_));
    return cell > 0 ? double(height) * unitsPerEm_ / cell : double(height);
}

int32_t TrueTypeFont::AscentAt(double em) const {
    return int32_t(std::lround(winAscent_ * em / unitsPerEm_));
}

TextMetrics TrueTypeFont::MetricsAt(double em) const {
    double scale = em / unitsPerEm_;
    TextMetrics m;
    // Ascent and descent are rounded apart so that the height agrees with AscentAt: 14.48 and 3.39
    // give 14 + 3 = 17, though their sum would round to 18.
    m.height = int32_t(std::lround(winAscent_ * scale) + std::lround(winDescent_ * scale));
    // The line gap less what the win cell already adds over the hhea one: gap 200, win 2400, hhea
    // 2288 leaves 88. A negative rest counts as 0.
    int gap = hheaLineGap_ - ((winAscent_ + winDescent_) - (hheaAscender_ - hheaDescender_));
    m.externalLeading = int32_t(std::max<long>(0, std::lround(gap * scale)));
    m.maxCharWidth = int32_t(std::lround(advanceWidthMax_ * scale));
    return m;
}

uint16_t TrueTypeFont::AdvanceUnits(uint16_t glyph) const {
    return glyph < advances_.size() ? advances_[glyph] : 0;
}

// Rounded per glyph, so a sum of these can drift from the exact width: ten advances of 5.56 come
// to 60, not 56.
int32_t TrueTypeFont::AdvanceAt(uint16_t glyph, double em) const {
    return int32_t(std::lround(AdvanceUnits(glyph) * em / unitsPerEm_));
}

// Glyph numbers are kept and unused glyphs merely become empty, so hmtx, cmap and the component
// references can be copied unchanged.
std::string TrueTypeFont::Subset(const std::vector<bool>& usedIn) const {
    auto loca = TableData("loca"), glyf = TableData("glyf");
    // The range ends at the next glyph's offset; short offsets are stored halved. An invalid range
    // is treated as an empty glyph.
    auto glyphRange = [&](uint32_t g) -> std::pair<uint32_t, uint32_t> {
        uint32_t a, b;
        if (longLoca_)
            a = U32(loca, 4 * size_t(g)), b = U32(loca, 4 * size_t(g) + 4);
        else
            a = 2u * U16(loca, 2 * size_t(g)), b = 2u * U16(loca, 2 * size_t(g) + 2);
        if (b < a || b > glyf.size()) return {0, 0};
        return {a, b};
    };
    std::vector<bool> used(numGlyphs_, false);
    std::vector<uint16_t> todo;
    auto mark = [&](uint16_t g) {
        // Marked before it is queued, so each glyph is queued once at most and components that
        // refer to each other can't loop.
        if (g < numGlyphs_ && !used[g]) used[g] = true, todo.push_back(g);
    };
    mark(0);
    for (size_t g = 0; g < usedIn.size() && g < numGlyphs_; ++g)
        if (usedIn[g]) mark(uint16_t(g));
    while (!todo.empty()) { // components of composite glyphs
        uint16_t g = todo.back();
        todo.pop_back();
        auto [a, b] = glyphRange(g);
        // A negative contour count marks a composite glyph; its component records follow the
        // 10-byte header.
        if (b - a < 10 || S16(glyf, a) >= 0) continue;
        size_t p = a + 10;
        for (;;) {
            if (p + 4 > b) break;
            uint16_t flags = U16(glyf, p);
            mark(U16(glyf, p + 2));
            // Steps over the flags and glyph number (4 bytes), the two arguments as words or
            // bytes, then an optional scale of one, two or four 16-bit values.
            p += 4 + ((flags & 0x0001) ? 4 : 2);
            if (flags & 0x0008)
                p += 2;
            else if (flags & 0x0040)
                p += 4;
            else if (flags & 0x0080)
                p += 8;
            if (!(flags & 0x0020)) break;
        }
    }
    std::string newGlyf, newLoca;
    for (uint32_t g = 0; g < numGlyphs_; ++g) {
        // Written for unused glyphs too: two equal offsets in a row mean an empty glyph. The entry
        // after the loop closes the last one.
        Put32(newLoca, uint32_t(newGlyf.size()));
        if (!used[g]) continue;
        auto [a, b] = glyphRange(g);
        newGlyf.append(glyf.substr(a, b - a));
        while (newGlyf.size() % 4)
            newGlyf += '\0';
    }
    Put32(newLoca, uint32_t(newGlyf.size()));
    std::string newHead(TableData("head"));
    newHead[50] = 0, newHead[51] = 1; // long loca offsets
    // The whole-file checksum field must be zero while the table's own checksum is taken.
    std::memset(newHead.data() + 8, 0, 4);

    std::map<std::string, std::string> out; // sorted by tag, as the directory must be
    out["head"] = newHead;
    out["loca"] = newLoca;
    out["glyf"] = newGlyf;
    for (const char* tag : {"hhea", "hmtx", "maxp", "cvt ", "fpgm", "prep", "cmap", "OS/2"})
        if (auto t = TableData(tag); !t.empty()) out[tag] = std::string(t);

    uint16_t n = uint16_t(out.size()), pow2 = 1, log2 = 0;
    // Search fields of the directory: 11 tables give pow2 8 and log2 3, so 128, 3 and 176 - 128 =
    // 48.
    while (pow2 * 2 <= n)
        pow2 *= 2, ++log2;
    std::string file;
    Put32(file, 0x00010000);
    Put16(file, n);
    Put16(file, uint16_t(pow2 * 16));
    Put16(file, log2);
    Put16(file, uint16_t(n * 16 - pow2 * 16));
    uint32_t offset = 12 + 16u * n;
    std::string body;
    for (const auto& [tag, t] : out) {
        file += tag;
        Put32(file, CheckSum(t));
        Put32(file, offset + uint32_t(body.size()));
        // The length excludes the padding added to body below, while offsets count it, which keeps
        // each table on a 4-byte boundary.
        Put32(file, uint32_t(t.size()));
        body += t;
        while (body.size() % 4)
            body += '\0';
    }
    file += body;
    return file;
}

// A plain font file is returned whole; a collection member is rebuilt with all its glyphs, and so
// carries just the tables that Subset writes.
std::string TrueTypeFont::Standalone() const {
    if (data_.substr(0, 4) != "ttcf") return std::string(data_);
    return Subset(std::vector<bool>(numGlyphs_, true));
}

} // namespace lpd
