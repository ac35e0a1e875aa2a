// PDF output of the built-in printer: a small PDF writer of our own (no shaping, no
// per-glyph operators: one Tm and one Tj per TextOut), fast enough to lay out well over
// a thousand pages a second.
#include "output/PdfPageDevice.h"

#include <langinfo.h>
#include <locale.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "output/CodePage.h"
#include "output/TrueTypeFont.h"

namespace lpd {

namespace {

constexpr std::size_t WRITE_BLOCK = 1 << 16; // bytes gathered before each write to the file
constexpr int16_t NOT_LOOKED_UP = -2;        // Drawn::font of a character not yet seen
constexpr int16_t NO_FACE = -1;              // Drawn::font of a character no face has
// Codes of a UTF-8 font: CID n (from 1, in order of first use) is the byte n up to 0x7F,
// then the two bytes 0x8000 + n - 0x80 up to 0xFFFF.
constexpr std::size_t ONE_BYTE_CODES = 0x80;
constexpr std::size_t MAX_CODES = ONE_BYTE_CODES - 1 + 0x8000;
constexpr char32_t LAST_CODE_POINT = 0x10FFFF;

// The one-byte encoding shared by all fonts: code b is CID b; the CIDToGIDMap of each
// font then maps the CID to the glyph of the code page's character for b.
const char BYTE_CMAP[] = "%!PS-Adobe-3.0 Resource-CMap\n"
                         "/CIDInit /ProcSet findresource begin\n"
                         "12 dict begin\n"
                         "begincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                         "/Supplement 0 >> def\n"
                         "/CMapName /LPD-Byte-Identity def\n"
                         "/CMapType 1 def\n"
                         "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
                         "1 begincidrange\n<00> <FF> 0\nendcidrange\n"
                         "endcmap\n"
                         "CMapName currentdict /CMap defineresource pop\n"
                         "end\nend\n";

void AppendInt(std::string& s, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

void AppendReal(std::string& s, double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    // Trim trailing zeros: 12.5000 → 12.5, 3.0000 → 3.
    char* end = r.ptr;
    while (end > buf && end[-1] == '0')
        --end;
    if (end > buf && end[-1] == '.') --end;
    s.append(buf, end);
}

std::string Ref(int id) {
    std::string s;
    AppendInt(s, id);
    return s + " 0 R";
}

void AppendHex16(std::string& s, uint32_t v, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i)
        s += hex[(v >> (4 * i)) & 0xF];
}

// One deflate state per thread and level, reset for each stream: making a state costs a
// quarter of a megabyte of fresh memory, more than deflating a short page takes.
class Deflater {
  public:
    explicit Deflater(int level) : ok_(deflateInit(&z_, level) == Z_OK) {}
    ~Deflater() {
        if (ok_) deflateEnd(&z_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string Run(const std::string& in) {
        if (!ok_ || deflateReset(&z_) != Z_OK) return {};
        std::string out(deflateBound(&z_, uLong(in.size())), '\0');
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = uInt(in.size());
        z_.next_out = reinterpret_cast<Bytef*>(out.data());
        z_.avail_out = uInt(out.size());
        if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return {};
        out.resize(out.size() - z_.avail_out);
        return out;
    }

  private:
    z_stream z_{};
    bool ok_;
};

std::string Deflate(const std::string& in, int level) {
    if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
    thread_local std::array<std::unique_ptr<Deflater>, 11> deflaters;
    auto& d = deflaters[std::size_t(level < 0 ? 10 : level)];
    if (!d) d = std::make_unique<Deflater>(level);
    return d->Run(in);
}

// Streams that recur unchanged in every document of a font (the code maps of a byte
// font, the codes of the UTF-8 fonts), as last deflated: deflating them was a tenth of the
// cost of a one-page document.
std::string DeflateKept(const std::string& in, int level) {
    struct Kept {
        std::string in, out;
        int level;
    };
    static std::mutex mutex;
    static std::deque<Kept> kept;
    constexpr std::size_t KEPT = 32;
    {
        std::lock_guard lock(mutex);
        for (const Kept& k : kept)
            if (k.level == level && k.in == in) return k.out;
    }
    std::string out = Deflate(in, level);
    if (out.empty()) return out;
    std::lock_guard lock(mutex);
    kept.push_front({in, out, level});
    if (kept.size() > KEPT) kept.pop_back();
    return out;
}

// Font programs as last written, subset and compressed. Making them is most of the cost
// of a short document (deflating a subset of a few hundred glyph outlines), and the
// documents of one stream draw the same glyphs of the same fonts again and again. The
// program depends only on the font file, the glyph set and the level; documents may be
// written on several threads.
class FontProgramCache {
  public:
    struct Program {
        std::string key;
        std::size_t length = 0; // of the program itself (/Length1)
        std::string bytes;      // as written: deflated, or the program when that failed
        bool deflated = false;
    };
    static constexpr std::size_t KEPT = 16;

    Program Get(const TrueTypeFont& font, const std::string& fontKey,
                const std::vector<bool>& glyphs, int level) {
        std::string key = fontKey;
        key += '\0';
        key += char('0' + level);
        key.append((glyphs.size() + 7) / 8, '\0');
        char* bits = key.data() + key.size() - (glyphs.size() + 7) / 8;
        for (std::size_t g = 0; g < glyphs.size(); ++g)
            if (glyphs[g]) bits[g / 8] = char(bits[g / 8] | (1 << (g % 8)));
        {
            std::lock_guard lock(mutex_);
            for (const Program& p : kept_)
                if (p.key == key) return p;
        }
        Program p;
        p.key = std::move(key);
        std::string program = font.Subset(glyphs);
        p.length = program.size();
        p.bytes = Deflate(program, level);
        p.deflated = !p.bytes.empty();
        if (!p.deflated) p.bytes = std::move(program);
        std::lock_guard lock(mutex_);
        kept_.push_front(p);
        if (kept_.size() > KEPT) kept_.pop_back();
        return p;
    }

  private:
    std::mutex mutex_;
    std::deque<Program> kept_;
};

FontProgramCache& FontPrograms() {
    static FontProgramCache cache;
    return cache;
}

// A PDF text string: UTF-16BE with byte order mark, in hex.
std::string TextString(const std::string& bytes) {
    std::string s = "<FEFF";
    const auto& table = CodePageTable(0);
    for (unsigned char b : bytes) {
        char32_t c = table[b];
        AppendHex16(s, uint32_t(c), 4);
    }
    return s + ">";
}

} // namespace

PaperSize PaperSize::FromLocale() {
    PaperSize p;
    locale_t loc = newlocale(LC_PAPER_MASK, "", locale_t(0));
    if (!loc) return p;
    // glibc gives the paper size in millimetres as the value of the pointer.
    auto h = int(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
    auto w = int(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
    freelocale(loc);
    if (w == 216 && h == 279) return {215.9, 279.4}; // US Letter, exactly
    if (w > 50 && w < 2000 && h > 50 && h < 2000) p = {double(w), double(h)};
    return p;
}

struct PdfPageDevice::FontFile {
    std::shared_ptr<const TrueTypeFont> font;
    int descriptorId = 0, fileId = 0;
    std::string tag;          // subset prefix
    std::vector<bool> glyphs; // glyphs drawn in this document
};

// What a UTF-8 font does with one character in the open document.
struct PdfPageDevice::Drawn {
    int16_t font = NOT_LOOKED_UP; // the font that draws it; NO_FACE: no face has it
    uint16_t code = 0;            // its code in that font
    int32_t advance = 0;          // dots
    char byte = 0;                // its code as one byte that needs no escape, else 0
};

struct PdfPageDevice::Font {
    FontFile* file = nullptr;
    uint8_t charSet = 0;
    double em = 0;
    bool fakeBold = false;
    TextMetrics metrics;
    int32_t ascent = 0;
    std::array<uint16_t, 256> glyph{};
    std::array<int32_t, 256> advance{};
    std::array<bool, 256> usedBytes{};
    std::string name;   // resource name, e.g. F1
    std::string select; // the operator that selects it, once made
    int id = 0;         // Type0 font object, 0 until first used in the document
    const std::array<char32_t, 256>* codePage = nullptr; // the characters of its bytes

    // UTF-8 fonts: the request (for fallback faces), the characters given codes in the
    // open document (code i + 1 is codes[i]), what each character looked up so far does,
    // in blocks of 256 code points, and the fallback fonts made for this one.
    bool unicode = false;
    FontSpec request;
    struct Code {
        char32_t c;
        uint16_t glyph;
        int32_t advance;
    };
    std::vector<Code> codes;
    std::vector<std::unique_ptr<std::array<Drawn, 256>>> drawn;
    std::vector<std::pair<const TrueTypeFont*, int>> fallbacks;
    int32_t missingAdvance = 0; // a character no face has leaves this much room
};

PdfPageDevice::PdfPageDevice(FileNamer namer, PaperSize paper, int32_t dpi)
    : PdfPageDevice(std::make_unique<FilePdfSink>(std::move(namer)), paper, dpi) {}

PdfPageDevice::PdfPageDevice(std::unique_ptr<PdfSink> sink, PaperSize paper, int32_t dpi)
    : sink_(std::move(sink)), paper_(paper), dpi_(dpi > 0 ? dpi : 600) {}

PdfPageDevice::~PdfPageDevice() {
    if (open_) EndDoc();
}

void PdfPageDevice::ResetDC(Orientation orientation) {
    orientation_ = orientation;
}

int32_t PdfPageDevice::SheetDots(double mm) const {
    return int32_t(std::lround(mm / 25.4 * dpi_));
}

// In landscape the sheet is turned a quarter anticlockwise: the portrait top edge is on
// the left, the portrait left edge at the bottom.
int32_t PdfPageDevice::VertRes() {
    const PaperSize& p = paper_;
    if (orientation_ == Orientation::Landscape)
        return SheetDots(p.widthMm) - SheetDots(p.leftMm) - SheetDots(p.rightMm);
    return SheetDots(p.heightMm) - SheetDots(p.topMm) - SheetDots(p.bottomMm);
}

int32_t PdfPageDevice::HorzRes() {
    const PaperSize& p = paper_;
    if (orientation_ == Orientation::Landscape)
        return SheetDots(p.heightMm) - SheetDots(p.topMm) - SheetDots(p.bottomMm);
    return SheetDots(p.widthMm) - SheetDots(p.leftMm) - SheetDots(p.rightMm);
}

int PdfPageDevice::FontFor(const FontSpec& spec) {
    auto tt = TrueTypeFont::Resolve(spec.face, spec.weight, spec.italic != 0);
    double em = tt ? tt->EmSizeForHeight(spec.height, dpi_) : 0;
    uint8_t charSet = spec.charSet;
    bool fakeBold = tt && spec.weight >= 600 && !tt->IsBold();
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const Font& f = *fonts_[i];
        if (f.file && tt && f.file->font == tt && f.em == em && f.charSet == charSet &&
            f.fakeBold == fakeBold && f.unicode == spec.utf8 &&
            (!f.unicode || (f.request.weight == spec.weight && f.request.italic == spec.italic &&
                            f.request.face == spec.face)))
            return int(i);
    }
    auto f = std::make_unique<Font>();
    f->unicode = spec.utf8;
    f->request = spec;
    f->charSet = charSet;
    f->em = em;
    f->fakeBold = fakeBold;
    f->name = "F" + std::to_string(fonts_.size() + 1);
    if (tt) {
        auto& file = files_[tt->Path() + "#" + tt->PostScriptName()];
        if (!file) {
            file = std::make_unique<FontFile>();
            file->font = tt;
            // Subset prefix: six capitals, different per font file of the document.
            size_t n = files_.size();
            file->tag = "LPDAA";
            file->tag += char('A' + n % 26);
        }
        f->file = file.get();
        f->metrics = tt->MetricsAt(em);
        f->ascent = tt->AscentAt(em);
        f->missingAdvance = tt->AdvanceAt(0, em);
        const auto& table = CodePageTable(charSet);
        for (int b = 0; b < 256; ++b) {
            f->glyph[b] = tt->GlyphFor(table[b]);
            f->advance[b] = tt->AdvanceAt(f->glyph[b], em);
        }
    }
    fonts_.push_back(std::move(f));
    return int(fonts_.size() - 1);
}

TextMetrics PdfPageDevice::SelectFont(const FontSpec& spec) {
    // The page path selects its text font again around every line: keep that cheap.
    if (current_ < 0 || spec.height != currentSpec_.height || spec.weight != currentSpec_.weight ||
        spec.italic != currentSpec_.italic || spec.charSet != currentSpec_.charSet ||
        spec.utf8 != currentSpec_.utf8 || spec.face != currentSpec_.face) {
        current_ = FontFor(spec);
        currentSpec_ = spec;
    }
    return fonts_[size_t(current_)]->metrics;
}

int PdfPageDevice::NewObject() {
    objects_.push_back(-1);
    return int(objects_.size());
}

void PdfPageDevice::BeginObject(int id) {
    objects_[size_t(id - 1)] = offset_;
    std::string s;
    AppendInt(s, id);
    Write(s + " 0 obj\n");
}

void PdfPageDevice::Write(const std::string& s) {
    if (!open_) return;
    pending_ += s;
    offset_ += (long long)s.size();
    if (pending_.size() >= WRITE_BLOCK) Flush();
}

void PdfPageDevice::Flush() {
    if (!failed_ && !pending_.empty() && !sink_->Write(pending_.data(), pending_.size()))
        failed_ = true;
    pending_.clear();
}

void PdfPageDevice::WriteStream(int id, const std::string& dict, const std::string& data,
                                bool deflate, bool recurring) {
    const std::string* body = &data;
    std::string packed;
    if (deflate) {
        const int level = compression_ > 0 ? compression_ : 6;
        packed = recurring ? DeflateKept(data, level) : Deflate(data, level);
        if (!packed.empty()) body = &packed;
    }
    BeginObject(id);
    std::string head = "<< " + dict + " /Length ";
    AppendInt(head, (long long)body->size());
    if (body == &packed) head += " /Filter /FlateDecode";
    Write(head + " >>\nstream\n");
    Write(*body);
    Write("\nendstream\nendobj\n");
}

void PdfPageDevice::StartDoc(const std::string& documentName) {
    if (open_) EndDoc();
    failed_ = false;
    if (!sink_->Open(documentName)) {
        failed_ = true;
        path_.clear();
        return;
    }
    path_ = sink_->Path();
    open_ = true;
    pending_.clear();
    pending_.reserve(WRITE_BLOCK * 2);
    title_ = documentName;
    offset_ = 0;
    objects_.clear();
    pageIds_.clear();
    for (auto& f : fonts_) {
        f->id = 0, f->usedBytes.fill(false);
        f->codes.clear(), f->drawn.clear();
    }
    for (auto& [k, file] : files_)
        file->descriptorId = file->fileId = 0, file->glyphs.clear();
    Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    NewObject(); // 1: catalog, written at the end
    pagesId_ = NewObject();
    resourcesId_ = NewObject();
    cmapId_ = NewObject();
    unicodeCmapId_ = 0;
}

void PdfPageDevice::StartPage() {
    if (!open_) return;
    if (pageOpen_) EndPage();
    pageOpen_ = true;
    pageDrawn_ = false;
    pageFont_ = -1;
    pageCharSpacing_ = 0;
    pageRender_ = -1;
    const PaperSize& p = paper_;
    if (orientation_ == Orientation::Landscape) {
        pageWidth_ = SheetDots(p.heightMm);
        pageHeight_ = SheetDots(p.widthMm);
        originX_ = SheetDots(p.topMm);
        originY_ = SheetDots(p.rightMm);
    } else {
        pageWidth_ = SheetDots(p.widthMm);
        pageHeight_ = SheetDots(p.heightMm);
        originX_ = SheetDots(p.leftMm);
        originY_ = SheetDots(p.topMm);
    }
    content_.clear();
    // Work in dots, y upwards from the bottom of the sheet.
    content_ += "q ";
    AppendReal(content_, 72.0 / dpi_);
    content_ += " 0 0 ";
    AppendReal(content_, 72.0 / dpi_);
    content_ += " 0 0 cm BT\n";
}

void PdfPageDevice::TextOut(int32_t x, int32_t y, std::string_view bytes) {
    if (current_ >= 0 && fonts_[size_t(current_)]->unicode)
        DrawUnicode(x, y, bytes);
    else
        DrawRun(x, y, bytes, 0);
}

int32_t PdfPageDevice::TextExtent(std::string_view bytes) {
    if (current_ < 0) return -1;
    Font& f = *fonts_[size_t(current_)];
    if (!f.file) return -1;
    int32_t width = 0;
    if (!f.unicode) {
        for (unsigned char b : bytes)
            width += f.advance[b];
        return width;
    }
    int font = current_;
    Utf8Decoder utf8;
    auto add = [&](char32_t c) { width += Lookup(font, c).advance; };
    auto bad = [&](uint8_t b) { add(CodePageTable(f.charSet)[b]); };
    for (unsigned char b : bytes)
        utf8.Feed(b, add, bad);
    utf8.Finish(bad);
    return width;
}

const PdfPageDevice::Drawn& PdfPageDevice::Lookup(int font, char32_t c) {
    static const Drawn outside{NO_FACE, 0, 0};
    Font& f = *fonts_[size_t(font)];
    if (c > LAST_CODE_POINT) return outside;
    size_t block = size_t(c >> 8);
    if (f.drawn.size() <= block) f.drawn.resize(size_t(LAST_CODE_POINT >> 8) + 1);
    if (!f.drawn[block]) f.drawn[block] = std::make_unique<std::array<Drawn, 256>>();
    Drawn& d = (*f.drawn[block])[c & 0xFF];
    if (d.font != NOT_LOOKED_UP) return d;
    d = Drawn{NO_FACE, 0, f.missingAdvance};
    int by = -1;
    uint16_t glyph = f.file ? f.file->font->GlyphFor(c) : 0;
    if (glyph) {
        by = font;
    } else if (c >= 0x20) { // controls have no glyph anywhere worth a search
        auto face = TrueTypeFont::ResolveFallback(f.request.face, f.request.weight,
                                                  f.request.italic != 0, c);
        if (face) {
            by = FallbackFont(font, face);
            glyph = face->GlyphFor(c);
        }
    }
    if (by < 0) return d;
    Font& drawer = *fonts_[size_t(by)];
    if (drawer.codes.size() >= MAX_CODES) return d; // no code left: leaves the room
    drawer.codes.push_back({c, glyph, drawer.file->font->AdvanceAt(glyph, drawer.em)});
    d.font = int16_t(by);
    d.code = uint16_t(drawer.codes.size());
    d.advance = drawer.codes.back().advance;
    if (d.code < ONE_BYTE_CODES && !std::strchr("()\\\r\n", char(d.code))) d.byte = char(d.code);
    return d;
}

int PdfPageDevice::FallbackFont(int font, const std::shared_ptr<const TrueTypeFont>& face) {
    for (const auto& [tt, index] : fonts_[size_t(font)]->fallbacks)
        if (tt == face.get()) return index;
    const Font& main = *fonts_[size_t(font)];
    auto f = std::make_unique<Font>();
    f->unicode = true;
    f->request = main.request;
    f->charSet = main.charSet;
    f->em = main.em;
    f->fakeBold = main.request.weight >= 600 && !face->IsBold();
    f->name = "F" + std::to_string(fonts_.size() + 1);
    auto& file = files_[face->Path() + "#" + face->PostScriptName()];
    if (!file) {
        file = std::make_unique<FontFile>();
        file->font = face;
        size_t n = files_.size();
        file->tag = "LPDAA";
        file->tag += char('A' + n % 26);
    }
    f->file = file.get();
    f->metrics = main.metrics;
    f->ascent = main.ascent; // on the baseline of the font it stands in for
    f->missingAdvance = main.missingAdvance;
    fonts_.push_back(std::move(f));
    int index = int(fonts_.size() - 1);
    fonts_[size_t(font)]->fallbacks.emplace_back(face.get(), index);
    return index;
}

void PdfPageDevice::SetPageFont(int font) {
    content_ += FontOperators(font);
}

const std::string& PdfPageDevice::FontOperators(int font) {
    std::string& c = fontOperators_;
    c.clear();
    if (pageFont_ == font) return c;
    Font& f = *fonts_[size_t(font)];
    if (!f.id) f.id = NewObject();
    if (f.unicode && !unicodeCmapId_) unicodeCmapId_ = NewObject();
    if (f.select.empty()) { // "/F1 71 Tf", made once: a text run switches faces often
        f.select = '/' + f.name + ' ';
        AppendReal(f.select, f.em);
        f.select += " Tf";
    }
    c += f.select;
    // Rendering mode: fill, or fill and stroke for a bold made from a regular face;
    // written only when it changes, as a text run switches faces often.
    if (f.fakeBold) {
        c += ' ';
        AppendReal(c, f.em / 30);
        c += " w 2 Tr";
        pageRender_ = 2;
    } else if (pageRender_ != 0) {
        c += " 0 Tr";
        pageRender_ = 0;
    }
    c += '\n';
    pageFont_ = font;
    return c;
}

// Runs of characters of one font are one Tj each; a character of another font (a
// fallback face) starts a new run at the pen position, which advances by the whole-dot
// advance of each character. A character no face has leaves a gap.
void PdfPageDevice::DrawUnicode(int32_t x, int32_t y, std::string_view utf8) {
    if (!open_ || current_ < 0 || utf8.empty()) return;
    const int main = current_;
    Font& mainFont = *fonts_[size_t(main)];
    if (!mainFont.file) return;
    if (!pageOpen_) StartPage();
    pageDrawn_ = true;
    const long long baseline = (long long)pageHeight_ - originY_ - y - mainFont.ascent;
    // The line's operators are put together in run_ and go into the page in one piece.
    // Codes, escaped for a PDF string, take at most four bytes a character, for at most
    // one character a byte of text; a change of font makes sure of room for itself and
    // for the rest (`left`: bytes of text not yet read).
    constexpr size_t FONT_CHANGE = 192; // ")Tj", the font, the position: at most
    if (run_.size() < utf8.size() * 4 + FONT_CHANGE) run_.resize(utf8.size() * 4 + FONT_CHANGE);
    char* out = run_.data();
    size_t left = utf8.size();
    int32_t pen = x;
    int runFont = -1;
    auto put3 = [&](const char* s3) { out[0] = s3[0], out[1] = s3[1], out[2] = s3[2], out += 3; };
    auto putInt = [&](long long v) { out = std::to_chars(out, out + 24, v).ptr; };
    auto endRun = [&] {
        if (runFont >= 0) {
            put3(")Tj");
            *out++ = '\n';
        }
        runFont = -1;
    };
    auto putByte = [&](uint8_t b) {
        if (b == '(' || b == ')' || b == '\\') {
            *out++ = '\\';
            *out++ = char(b);
        } else if (b == '\r') {
            *out++ = '\\', *out++ = 'r';
        } else if (b == '\n') {
            *out++ = '\\', *out++ = 'n';
        } else {
            *out++ = char(b);
        }
    };
    auto putDrawn = [&](const Drawn& d) {
        if (d.font == runFont && d.byte) { // (a character no face has has no byte)
            *out++ = d.byte;
            pen += d.advance;
            return;
        }
        if (d.font < 0) {
            endRun();
            pen += d.advance;
            return;
        }
        if (d.font != runFont) {
            // After a run the text position is where the pen is (the widths are the
            // whole-dot advances, and no character spacing is in force): a run that
            // follows at once needs no new position.
            bool placed = runFont >= 0;
            const std::string& select = FontOperators(d.font);
            size_t used = size_t(out - run_.data());
            size_t need = used + FONT_CHANGE + select.size() + left * 4;
            if (run_.size() < need) {
                run_.resize(need);
                out = run_.data() + used;
            }
            endRun();
            std::memcpy(out, select.data(), select.size());
            out += select.size();
            if (!placed) {
                if (pageCharSpacing_ != 0) {
                    std::memcpy(out, "0 Tc ", 5);
                    out += 5;
                    pageCharSpacing_ = 0;
                }
                std::memcpy(out, "1 0 0 1 ", 8);
                out += 8;
                putInt((long long)originX_ + pen);
                *out++ = ' ';
                putInt(baseline);
                put3(" Tm");
            }
            *out++ = '(';
            runFont = d.font;
        }
        if (d.code < ONE_BYTE_CODES) {
            putByte(uint8_t(d.code));
        } else {
            uint16_t code = uint16_t(0x8000 + d.code - ONE_BYTE_CODES);
            putByte(uint8_t(code >> 8));
            putByte(uint8_t(code & 0xFF));
        }
        pen += d.advance;
    };
    // Characters below U+0100 are looked up once per font and then read straight from
    // its first block.
    const std::array<Drawn, 256>* latin = nullptr;
    auto put = [&](char32_t ch) {
        if (ch < 0x100) {
            if (!latin) {
                Lookup(main, 0x20);
                latin = mainFont.drawn[0].get();
            }
            const Drawn& d = (*latin)[ch];
            putDrawn(d.font != NOT_LOOKED_UP ? d : Lookup(main, ch));
            return;
        }
        // A character seen before is read straight from its block.
        size_t block = size_t(ch >> 8);
        if (block < mainFont.drawn.size() && mainFont.drawn[block]) {
            const Drawn& d = (*mainFont.drawn[block])[ch & 0xFF];
            if (d.font != NOT_LOOKED_UP) {
                putDrawn(d);
                return;
            }
        }
        putDrawn(Lookup(main, ch));
    };
    if (!mainFont.codePage) mainFont.codePage = &CodePageTable(mainFont.charSet);
    const auto& table = *mainFont.codePage;
    Utf8Decoder decoder;
    auto bad = [&](uint8_t b) { put(table[b]); };
    Lookup(main, 0x20);
    latin = mainFont.drawn[0].get();
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    // The common case in one place, with the run's end and the pen kept in registers: a
    // character looked up before, of the running font, whose one-byte code needs no
    // escape. Everything else goes through put with them stored.
    char* o = out;
    int32_t at = pen;
    size_t i = 0;
    auto slow = [&](auto&& step) {
        out = o, pen = at, left = n - i;
        step();
        o = out, at = pen;
    };
    while (i < n) {
        const unsigned char b = bytes[i];
        const Drawn* d;
        size_t len = 1;
        if (b < 0x80) {
            d = &(*latin)[b];
        } else {
            char32_t c;
            len = size_t(DecodeUtf8At(bytes + i, n - i, c));
            if (len == 0) {
                // Not a whole character: the decoder tells which of the bytes are errors.
                slow([&] {
                    do
                        decoder.Feed(bytes[i++], put, bad);
                    while (i < n && !decoder.Idle());
                });
                continue;
            }
            const auto& block = mainFont.drawn[c >> 8]; // (all blocks are there once looked up)
            if (!block || (*block)[c & 0xFF].font == NOT_LOOKED_UP) {
                slow([&] { put(c); });
                i += len;
                continue;
            }
            d = &(*block)[c & 0xFF];
        }
        if (d->font == runFont && d->byte) { // a character looked up has a font >= 0
            *o++ = d->byte;
            at += d->advance;
        } else if (d->font != NOT_LOOKED_UP) {
            slow([&] { putDrawn(*d); });
        } else {
            slow([&] { put(b); });
        }
        i += len;
    }
    out = o, pen = at, left = 0;
    decoder.Finish(bad);
    endRun();
    content_.append(run_.data(), size_t(out - run_.data()));
}

void PdfPageDevice::TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
    if (!open_ || current_ < 0 || bytes.empty()) return;
    const Font& f = *fonts_[size_t(current_)];
    if (f.unicode) { // code-page text only: each byte as TextOut draws it
        PageDevice::TextOutAtPitch(x, y, bytes, pitch);
        return;
    }
    int32_t advance = f.advance[uint8_t(bytes[0])];
    for (unsigned char b : bytes) {
        if (f.advance[b] != advance) {
            PageDevice::TextOutAtPitch(x, y, bytes, pitch);
            return;
        }
    }
    DrawRun(x, y, bytes, pitch - advance);
}

void PdfPageDevice::DrawRun(int32_t x, int32_t y, std::string_view bytes, int32_t charSpacing) {
    if (!open_ || current_ < 0) return;
    Font& f = *fonts_[size_t(current_)];
    if (!f.file || bytes.empty()) return;
    if (!pageOpen_) StartPage(); // drawing outside a page still lands on one
    pageDrawn_ = true;
    std::string& c = content_;
    SetPageFont(current_);
    if (charSpacing != pageCharSpacing_) {
        AppendInt(c, charSpacing);
        c += " Tc ";
        pageCharSpacing_ = charSpacing;
    }
    c += "1 0 0 1 ";
    AppendInt(c, (long long)originX_ + x);
    c += ' ';
    AppendInt(c, (long long)pageHeight_ - originY_ - y - f.ascent);
    c += " Tm(";
    for (unsigned char b : bytes) {
        f.usedBytes[b] = true;
        switch (b) {
        case '(':
            c += "\\(";
            break;
        case ')':
            c += "\\)";
            break;
        case '\\':
            c += "\\\\";
            break;
        case '\r':
            c += "\\r";
            break;
        case '\n':
            c += "\\n";
            break;
        default:
            c += char(b);
        }
    }
    c += ")Tj\n";
}

void PdfPageDevice::EndPage() {
    if (!open_ || !pageOpen_) return;
    FlushPage();
}

void PdfPageDevice::FlushPage() {
    pageOpen_ = false;
    content_ += "ET Q\n";
    int pageId = NewObject(), contentId = NewObject();
    pageIds_.push_back(pageId);
    BeginObject(pageId);
    std::string page = "<< /Type /Page /Parent " + Ref(pagesId_) + " /MediaBox [0 0 ";
    AppendReal(page, pageWidth_ * 72.0 / dpi_);
    page += ' ';
    AppendReal(page, pageHeight_ * 72.0 / dpi_);
    page += "] /Resources " + Ref(resourcesId_) + " /Contents " + Ref(contentId) + " >>\nendobj\n";
    Write(page);
    WriteStream(contentId, "", content_, compression_ > 0);
    content_.clear();
    // A print job gets each page as it ends.
    if (sink_->PageByPage()) Flush();
}

void PdfPageDevice::EndDoc() {
    if (!open_) return;
    // A page started but never drawn on is not a sheet (the page path starts the next
    // page before it knows whether text follows); a drawn one is kept.
    if (pageOpen_) {
        if (pageDrawn_)
            FlushPage();
        else
            pageOpen_ = false;
    }
    // A PDF file needs a page: a document without any gets one blank sheet.
    if (pageIds_.empty()) {
        StartPage();
        FlushPage();
    }
    WriteFonts();

    BeginObject(pagesId_);
    std::string pages = "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < pageIds_.size(); ++i) {
        if (i) pages += ' ';
        pages += Ref(pageIds_[i]);
    }
    pages += "] /Count ";
    AppendInt(pages, (long long)pageIds_.size());
    Write(pages + " >>\nendobj\n");

    int infoId = NewObject();
    BeginObject(infoId);
    Write("<< /Title " + TextString(title_) + " /Producer (Varnix LPD) >>\nendobj\n");
    BeginObject(1);
    Write("<< /Type /Catalog /Pages " + Ref(pagesId_) + " >>\nendobj\n");

    long long xref = offset_;
    std::string x = "xref\n0 ";
    AppendInt(x, (long long)objects_.size() + 1);
    x += "\n0000000000 65535 f \n";
    for (long long off : objects_) {
        char line[40];
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", off < 0 ? 0 : off);
        x += line;
    }
    x += "trailer\n<< /Size ";
    AppendInt(x, (long long)objects_.size() + 1);
    x += " /Root 1 0 R /Info " + Ref(infoId) + " >>\nstartxref\n";
    AppendInt(x, xref);
    Write(x + "\n%%EOF\n");
    Flush();
    open_ = false;
    // Complete: the document takes its name (a file) or is printed (a job). The naming
    // hook serves this document only.
    NamingHook naming = std::move(naming_);
    naming_ = nullptr;
    if (failed_ || !sink_->Close(naming)) {
        sink_->Discard();
        failed_ = true;
        path_.clear();
        return;
    }
    path_ = sink_->Path();
}

void PdfPageDevice::AbortDoc() {
    naming_ = nullptr;
    if (!open_) return;
    open_ = false;
    pageOpen_ = false;
    pending_.clear();
    content_.clear();
    sink_->Discard();
    path_.clear();
}

void PdfPageDevice::WriteFonts() {
    std::string res = "<< /Font <<";
    bool any = false;
    for (auto& fp : fonts_) {
        Font& f = *fp;
        if (!f.id || !f.file) continue;
        FontFile& file = *f.file;
        const TrueTypeFont& tt = *file.font;
        if (!file.fileId) {
            file.fileId = NewObject();
            file.descriptorId = NewObject();
            file.glyphs.assign(tt.GlyphCount(), false);
        }
        for (int b = 0; b < 256 && !f.unicode; ++b)
            if (f.usedBytes[b] && f.glyph[b] < file.glyphs.size()) file.glyphs[f.glyph[b]] = true;
        for (const auto& code : f.codes)
            if (code.glyph < file.glyphs.size()) file.glyphs[code.glyph] = true;
        res += " /" + f.name + ' ' + Ref(f.id);
        any = true;
    }
    res += " >> >>";
    if (!any) res = "<< >>";
    if (cmapId_) {
        WriteStream(cmapId_,
                    "/Type /CMap /CMapName /LPD-Byte-Identity /CIDSystemInfo << /Registry "
                    "(Adobe) /Ordering (Identity) /Supplement 0 >>",
                    BYTE_CMAP, false);
    }
    if (unicodeCmapId_) {
        // Codes to CIDs for the UTF-8 fonts: one byte up to 0x7F, then two.
        std::string cmap = "%!PS-Adobe-3.0 Resource-CMap\n"
                           "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                           "/Supplement 0 >> def\n/CMapName /LPD-Unicode-Codes def\n"
                           "/CMapType 1 def\n"
                           "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n"
                           "1 begincidrange\n<00> <7F> 0\nendcidrange\n";
        for (int first = 0x80; first <= 0xFF; first += 64) {
            cmap += "64 begincidrange\n";
            for (int hi = first; hi < first + 64; ++hi) {
                cmap += '<';
                AppendHex16(cmap, uint32_t(hi << 8), 4);
                cmap += "> <";
                AppendHex16(cmap, uint32_t(hi << 8 | 0xFF), 4);
                cmap += "> ";
                AppendInt(cmap, (long long)(ONE_BYTE_CODES + size_t(hi - 0x80) * 256));
                cmap += '\n';
            }
            cmap += "endcidrange\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        WriteStream(unicodeCmapId_,
                    "/Type /CMap /CMapName /LPD-Unicode-Codes /CIDSystemInfo << /Registry "
                    "(Adobe) /Ordering (Identity) /Supplement 0 >>",
                    cmap, true, true);
    }
    BeginObject(resourcesId_);
    Write(res + "\nendobj\n");

    // Font programs and descriptors, one per font file.
    for (auto& [key, fp] : files_) {
        FontFile& file = *fp;
        if (!file.fileId) continue;
        const TrueTypeFont& tt = *file.font;
        const FontProgramCache::Program program =
            FontPrograms().Get(tt, key, file.glyphs, compression_ > 0 ? compression_ : 6);
        std::string head = "<< /Length1 ";
        AppendInt(head, (long long)program.length);
        head += " /Length ";
        AppendInt(head, (long long)program.bytes.size());
        if (program.deflated) head += " /Filter /FlateDecode";
        BeginObject(file.fileId);
        Write(head + " >>\nstream\n");
        Write(program.bytes);
        Write("\nendstream\nendobj\n");
        double k = 1000.0 / tt.UnitsPerEm();
        std::string d = "<< /Type /FontDescriptor /FontName /" + file.tag + "+" +
                        tt.PostScriptName() + " /Flags ";
        AppendInt(d, 4 + (tt.IsFixedPitch() ? 1 : 0) + (tt.IsItalic() ? 64 : 0));
        d += " /FontBBox [";
        for (int v : {int(tt.XMin()), int(tt.YMin()), int(tt.XMax()), int(tt.YMax())}) {
            AppendInt(d, std::lround(v * k));
            d += ' ';
        }
        d += "] /ItalicAngle ";
        AppendInt(d, tt.ItalicAngle());
        d += " /Ascent ";
        AppendInt(d, std::lround(tt.Ascender() * k));
        d += " /Descent ";
        AppendInt(d, std::lround(tt.Descender() * k));
        d += " /CapHeight ";
        AppendInt(d, std::lround(tt.CapHeight() * k));
        d += " /StemV 80 /FontFile2 " + Ref(file.fileId) + " >>\nendobj\n";
        BeginObject(file.descriptorId);
        Write(d);
    }

    // Per font: the Type0 font, its CID font with whole-dot widths, the map from CID
    // (the byte) to glyph, and the map from byte to Unicode for text extraction.
    for (auto& fp : fonts_) {
        Font& f = *fp;
        if (!f.id || !f.file) continue;
        if (f.unicode) {
            WriteUnicodeFont(f);
            continue;
        }
        const FontFile& file = *f.file;
        std::string base = "/" + file.tag + "+" + file.font->PostScriptName();
        int cidId = NewObject(), mapId = NewObject(), uniId = NewObject();
        BeginObject(f.id);
        Write("<< /Type /Font /Subtype /Type0 /BaseFont " + base + " /Encoding " + Ref(cmapId_) +
              " /DescendantFonts [" + Ref(cidId) + "] /ToUnicode " + Ref(uniId) + " >>\nendobj\n");
        std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base +
                          " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                          "/Supplement 0 >> /FontDescriptor " +
                          Ref(file.descriptorId) + " /CIDToGIDMap " + Ref(mapId) + " /W [0 [";
        for (int b = 0; b < 256; ++b) {
            if (b) cid += ' ';
            AppendReal(cid, f.em > 0 ? f.advance[b] * 1000.0 / f.em : 0);
        }
        cid += "]] >>\nendobj\n";
        BeginObject(cidId);
        Write(cid);
        std::string map;
        for (int b = 0; b < 256; ++b) {
            map += char(f.glyph[b] >> 8);
            map += char(f.glyph[b] & 0xFF);
        }
        WriteStream(mapId, "", map, true, true);
        const auto& table = CodePageTable(f.charSet);
        std::string uni = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 "
                          ">> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
        for (int start = 0; start < 256; start += 64) {
            uni += "64 beginbfchar\n";
            for (int b = start; b < start + 64; ++b) {
                char32_t c = table[size_t(b)];
                uni += '<';
                AppendHex16(uni, uint32_t(b), 2);
                uni += "> <";
                if (c >= 0x10000) { // surrogate pair
                    uint32_t v = uint32_t(c) - 0x10000;
                    AppendHex16(uni, 0xD800 + (v >> 10), 4);
                    AppendHex16(uni, 0xDC00 + (v & 0x3FF), 4);
                } else {
                    AppendHex16(uni, uint32_t(c), 4);
                }
                uni += ">\n";
            }
            uni += "endbfchar\n";
        }
        uni += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        WriteStream(uniId, "", uni, true, true);
    }
}

namespace {

void AppendUtf16(std::string& s, char32_t c) {
    if (c >= 0x10000) { // surrogate pair
        uint32_t v = uint32_t(c) - 0x10000;
        AppendHex16(s, 0xD800 + (v >> 10), 4);
        AppendHex16(s, 0xDC00 + (v & 0x3FF), 4);
    } else {
        AppendHex16(s, uint32_t(c), 4);
    }
}

} // namespace

// A UTF-8 font: the Type0 font of two-byte codes (Identity-H), its CID font whose CIDs
// are the codes, with whole-dot widths, the map from code to glyph, and the map from
// code to the character for text extraction.
void PdfPageDevice::WriteUnicodeFont(Font& f) {
    const FontFile& file = *f.file;
    std::string base = "/" + file.tag + "+" + file.font->PostScriptName();
    int cidId = NewObject(), mapId = NewObject(), uniId = NewObject();
    BeginObject(f.id);
    Write("<< /Type /Font /Subtype /Type0 /BaseFont " + base + " /Encoding " + Ref(unicodeCmapId_) +
          " /DescendantFonts [" + Ref(cidId) + "] /ToUnicode " + Ref(uniId) + " >>\nendobj\n");
    std::string cid = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + base +
                      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                      "/Supplement 0 >> /FontDescriptor " +
                      Ref(file.descriptorId) + " /CIDToGIDMap " + Ref(mapId);
    if (!f.codes.empty()) {
        cid += " /W [1 [";
        for (size_t i = 0; i < f.codes.size(); ++i) {
            if (i) cid += ' ';
            AppendReal(cid, f.em > 0 ? f.codes[i].advance * 1000.0 / f.em : 0);
        }
        cid += "]]";
    }
    cid += " >>\nendobj\n";
    BeginObject(cidId);
    Write(cid);
    std::string map(2, '\0'); // code 0 is not used: .notdef
    for (const auto& code : f.codes) {
        map += char(code.glyph >> 8);
        map += char(code.glyph & 0xFF);
    }
    WriteStream(mapId, "", map, true);
    std::string uni = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 "
                      ">> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                      "2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange\n";
    for (size_t start = 0; start < f.codes.size(); start += 100) {
        size_t end = std::min(f.codes.size(), start + 100);
        AppendInt(uni, (long long)(end - start));
        uni += " beginbfchar\n";
        for (size_t i = start; i < end; ++i) {
            size_t cid = i + 1;
            uni += '<';
            if (cid < ONE_BYTE_CODES)
                AppendHex16(uni, uint32_t(cid), 2);
            else
                AppendHex16(uni, uint32_t(0x8000 + cid - ONE_BYTE_CODES), 4);
            uni += "> <";
            AppendUtf16(uni, f.codes[i].c);
            uni += ">\n";
        }
        uni += "endbfchar\n";
    }
    uni += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    WriteStream(uniId, "", uni, true);
}

} // namespace lpd
