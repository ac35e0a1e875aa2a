// QPrinter + QPainter page device. A page is begun on the device only when something is
// drawn on it or it is ended, so a page started and never used prints no empty sheet,
// as on the PDF device.
#include "output/QtPageDevice.h"

#include <QFont>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <mutex>

#include "output/CodePage.h"
#include "output/FontFace.h"
#include "output/OutputCaches.h"
#include "output/TextShaper.h"

namespace lpd {

namespace {

// Qt's print support loads its CUPS plugin at the first QPrinter or QPrinterInfo of
// the process without a lock of its own: two threads making their first at once each
// load one (one is lost). Devices print on the print worker and on the UI thread, so
// every QPrinter and QPrinterInfo of this file is made under this lock.
std::mutex& PrintSupportMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// Qt's PDF engine embeds only fonts of its database, so the file is registered there
// rather than loaded from data.
QRawFont QtPageDevice::RawFontFor(const FontFace& tt, double em) {
    QFont qf(caches_->qtFamilies.FamilyOfFile(QString::fromStdString(tt.Path())));
    qf.setWeight(tt.IsBold() ? QFont::Bold : QFont::Normal);
    qf.setItalic(tt.IsItalic());
    qf.setKerning(false);
    QRawFont raw = QRawFont::fromFont(qf);
    raw.setPixelSize(em);
    return raw;
}

struct QtPageDevice::Glyph {
    int face = -1; // index into Font::faces; -1: no face has the character
    quint32 glyph = 0;
    int32_t advance = 0;
};

struct QtPageDevice::Font {
    FontSpec spec;
    double em = 0;
    // UTF-8 fonts: the faces that draw (the font's own first, then fallbacks as found)
    // and what each character looked up so far does.
    std::vector<std::pair<std::shared_ptr<const FontFace>, QRawFont>> faces;
    QHash<char32_t, Glyph> glyphs;
    std::shared_ptr<const FontFace> tt;
    QRawFont raw;
    TextMetrics metrics;
    int32_t ascent = 0;
    std::array<quint32, 256> glyph{};
    std::array<int32_t, 256> advance{};
    // Bytes whose characters make a line shaped (TextShaper's NeedsShaping): such a
    // line is laid out by Qt's text layout, in the face at its em size.
    std::array<bool, 256> shapedByte{};
    QFont layoutFont;
    bool layoutFontMade = false;
};

QtPageDevice::QtPageDevice(OutputCaches& caches, const std::string& printerName,
                           const std::string& outputPdf)
    : caches_(caches.Take()), painter_(std::make_unique<QPainter>()) {
    std::lock_guard lock(PrintSupportMutex());
    if (outputPdf.empty()) {
        // Made for the named printer at once: a QPrinter made first for the default
        // printer and then renamed asks the print system about both, several times the
        // cost (tens of milliseconds with many CUPS destinations).
        printer_ = std::make_unique<QPrinter>(
            QPrinterInfo::printerInfo(QString::fromStdString(printerName)),
            QPrinter::HighResolution);
    } else {
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer_->setOutputFormat(QPrinter::PdfFormat);
        printer_->setOutputFileName(QString::fromStdString(outputPdf));
        printer_->setResolution(600);
        printer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    }
    printer_->setFullPage(false); // origin at the top left of the printable area
}

QtPageDevice::~QtPageDevice() {
    if (painter_->isActive()) painter_->end();
}

void QtPageDevice::ResetDC(Orientation orientation) {
    printer_->setPageOrientation(orientation == Orientation::Landscape ? QPageLayout::Landscape
                                                                       : QPageLayout::Portrait);
}

int32_t QtPageDevice::LogPixelsY() {
    return printer_->resolution();
}

int32_t QtPageDevice::VertRes() {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).height();
}

int32_t QtPageDevice::HorzRes() {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).width();
}

TextMetrics QtPageDevice::SelectFont(const FontSpec& spec) {
    if (current_ && spec.height == currentSpec_.height && spec.weight == currentSpec_.weight &&
        spec.italic == currentSpec_.italic && spec.charSet == currentSpec_.charSet &&
        spec.utf8 == currentSpec_.utf8 && spec.face == currentSpec_.face)
        return current_->metrics;
    currentSpec_ = spec;
    for (auto& f : fonts_) {
        if (f->spec.height == spec.height && f->spec.weight == spec.weight &&
            f->spec.italic == spec.italic && f->spec.charSet == spec.charSet &&
            f->spec.utf8 == spec.utf8 && f->spec.face == spec.face) {
            current_ = f.get();
            return current_->metrics;
        }
    }
    auto f = std::make_unique<Font>();
    f->spec = spec;
    f->tt = caches_->fonts.Resolve(spec.face, spec.weight, spec.italic != 0);
    if (f->tt) {
        double em = f->tt->EmSizeForHeight(spec.height, LogPixelsY());
        f->em = em;
        f->raw = RawFontFor(*f->tt, em);
        f->faces.emplace_back(f->tt, f->raw);
        f->metrics = f->tt->MetricsAt(em);
        f->ascent = f->tt->AscentAt(em);
        const auto& table = caches_->codePages.Table(spec.charSet);
        for (int b = 0; b < 256; ++b) {
            char32_t c = table[size_t(b)];
            QList<quint32> g = f->raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
            f->glyph[size_t(b)] = g.isEmpty() ? 0 : g.first();
            f->advance[size_t(b)] = f->tt->AdvanceAt(f->tt->GlyphFor(c), em);
            f->shapedByte[size_t(b)] = NeedsShaping(c) || (b >= 0x80 && !f->tt->GlyphFor(c));
        }
    }
    current_ = f.get();
    fonts_.push_back(std::move(f));
    return current_->metrics;
}

bool QtPageDevice::BeginSheet() {
    if (!docStarted_) return false;
    if (sheetBegun_) return true;
    if (!painter_->isActive()) {
        if (!painter_->begin(printer_.get())) {
            docStarted_ = false;
            return false;
        }
        painter_->setPen(Qt::black);
    } else if (!printer_->newPage()) {
        return false;
    }
    sheetBegun_ = true;
    pageOpen_ = true;
    return true;
}

void QtPageDevice::TextOut(int32_t x, int32_t y, std::string_view bytes) {
    if (current_ && current_->tt && Shaped(*current_, bytes)) {
        DrawLayout(x, y, bytes);
        return;
    }
    if (current_ && current_->spec.utf8)
        DrawUnicode(x, y, bytes);
    else
        DrawRun(x, y, bytes, -1);
}

void QtPageDevice::TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
    if (current_ && current_->spec.utf8) // code-page text only
        PageDevice::TextOutAtPitch(x, y, bytes, pitch);
    else
        DrawRun(x, y, bytes, pitch);
}

const QtPageDevice::Glyph& QtPageDevice::Lookup(Font& f, char32_t c) {
    auto it = f.glyphs.find(c);
    if (it != f.glyphs.end()) return *it;
    Glyph g;
    g.advance = f.tt->AdvanceAt(0, f.em); // a character no face has leaves this room
    std::shared_ptr<const FontFace> face;
    if (f.tt->GlyphFor(c))
        face = f.tt;
    else if (c >= 0x20)
        face = caches_->fonts.ResolveFallback(f.spec.face, f.spec.weight, f.spec.italic != 0, c);
    if (face) {
        size_t i = 0;
        while (i < f.faces.size() && f.faces[i].first != face)
            ++i;
        if (i == f.faces.size()) f.faces.emplace_back(face, RawFontFor(*face, f.em));
        uint16_t id = face->GlyphFor(c);
        g.face = int(i);
        g.glyph = id;
        g.advance = face->AdvanceAt(id, f.em);
    }
    return *f.glyphs.insert(c, g);
}

// Calls each(char32_t) for the characters of UTF-8 text; a byte that is not part of a
// character stands for the code page's character.
template <typename Each>
void QtPageDevice::ForEachChar(const Font& f, std::string_view utf8, Each each) const {
    const auto& table = caches_->codePages.Table(f.spec.charSet);
    Utf8Decoder decoder;
    auto bad = [&](uint8_t b) { each(table[b]); };
    for (unsigned char b : utf8)
        decoder.Feed(b, each, bad);
    decoder.Finish(bad);
}

bool QtPageDevice::Shaped(const Font& f, std::string_view bytes) const {
    if (!f.spec.utf8) {
        for (unsigned char b : bytes)
            if (f.shapedByte[b]) return true;
        return false;
    }
    bool shaped = false;
    for (unsigned char b : bytes)
        if (b >= 0xCC) shaped = true; // a character from U+0300 on: look closer
    if (!shaped) return false;
    shaped = false;
    ForEachChar(f, bytes, [&](char32_t c) { shaped = shaped || NeedsShaping(c); });
    return shaped;
}

QString QtPageDevice::Text(const Font& f, std::string_view bytes) const {
    std::u32string text;
    text.reserve(bytes.size());
    if (f.spec.utf8) {
        ForEachChar(f, bytes, [&](char32_t c) { text += c; });
    } else {
        const auto& table = caches_->codePages.Table(f.spec.charSet);
        for (unsigned char b : bytes)
            text += table[b];
    }
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

// Qt's text layout does what TextShaper does for the PDF device: bidirectional order,
// shaping with HarfBuzz, fallback faces through fontconfig. The line is laid out whole,
// left-aligned whatever its direction (the page places a right-to-left line by its
// extent), its baseline on the font's ascent.
void QtPageDevice::Layout(Font& f, std::string_view bytes, QTextLayout& layout) {
    if (!f.layoutFontMade) {
        QFont qf(caches_->qtFamilies.FamilyOfFile(QString::fromStdString(f.tt->Path())));
        qf.setWeight(f.tt->IsBold() ? QFont::Bold : QFont::Normal);
        qf.setItalic(f.tt->IsItalic());
        qf.setKerning(!f.tt->IsFixedPitch());
        qf.setPixelSize(std::max(1, int(std::lround(f.em))));
        f.layoutFont = qf;
        f.layoutFontMade = true;
    }
    layout.setText(Text(f, bytes));
    layout.setFont(f.layoutFont);
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setTextDirection(Qt::LayoutDirectionAuto);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, -line.ascent()));
    }
    layout.endLayout();
}

void QtPageDevice::DrawLayout(int32_t x, int32_t y, std::string_view bytes) {
    if (!BeginSheet()) return;
    Font& f = *current_;
    QTextLayout layout;
    Layout(f, bytes, layout);
    painter_->setFont(f.layoutFont);
    layout.draw(painter_.get(), QPointF(x, y + f.ascent));
}

int32_t QtPageDevice::TextExtent(std::string_view bytes) {
    if (!current_ || !current_->tt) return -1;
    Font& f = *current_;
    if (Shaped(f, bytes)) {
        QTextLayout layout;
        Layout(f, bytes, layout);
        return layout.lineCount() ? int32_t(std::lround(layout.lineAt(0).naturalTextWidth())) : 0;
    }
    int32_t width = 0;
    if (!f.spec.utf8) {
        for (unsigned char b : bytes)
            width += f.advance[b];
        return width;
    }
    ForEachChar(f, bytes, [&](char32_t c) { width += Lookup(f, c).advance; });
    return width;
}

void QtPageDevice::DrawUnicode(int32_t x, int32_t y, std::string_view utf8) {
    if (!current_ || !current_->tt || utf8.empty() || !BeginSheet()) return;
    Font& f = *current_;
    std::vector<QList<quint32>> glyphs;
    std::vector<QList<QPointF>> positions;
    int32_t pen = 0;
    ForEachChar(f, utf8, [&](char32_t c) {
        const Glyph& g = Lookup(f, c);
        if (g.face >= 0 && c != U' ') {
            if (glyphs.size() <= size_t(g.face)) {
                glyphs.resize(size_t(g.face) + 1);
                positions.resize(size_t(g.face) + 1);
            }
            glyphs[size_t(g.face)].push_back(g.glyph);
            positions[size_t(g.face)].push_back(QPointF(pen, 0));
        }
        pen += g.advance;
    });
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i].isEmpty() || !f.faces[i].second.isValid()) continue;
        QGlyphRun run;
        run.setRawFont(f.faces[i].second);
        run.setGlyphIndexes(glyphs[i]);
        run.setPositions(positions[i]);
        painter_->drawGlyphRun(QPointF(x, y + f.ascent), run);
    }
}

// pitch < 0: each glyph advances by its own whole-dot advance.
void QtPageDevice::DrawRun(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
    if (!current_ || !current_->raw.isValid() || bytes.empty() || !BeginSheet()) return;
    const Font& f = *current_;
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(qsizetype(bytes.size()));
    positions.reserve(qsizetype(bytes.size()));
    int32_t pen = 0;
    for (unsigned char b : bytes) {
        if (b != ' ') {
            glyphs.push_back(f.glyph[b]);
            positions.push_back(QPointF(pen, 0));
        }
        pen += pitch < 0 ? f.advance[b] : pitch;
    }
    if (glyphs.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(f.raw);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter_->drawGlyphRun(QPointF(x, y + f.ascent), run);
}

void QtPageDevice::StartDoc(const std::string& documentName) {
    if (docStarted_) EndDoc();
    printer_->setDocName(
        QString::fromStdString(DecodeToUtf8(caches_->codePages.Table(0), documentName)));
    docStarted_ = true;
    pageOpen_ = sheetBegun_ = false;
}

void QtPageDevice::StartPage() {
    if (!docStarted_) return;
    if (pageOpen_) EndPage();
    pageOpen_ = true;
    sheetBegun_ = false;
}

void QtPageDevice::EndPage() {
    if (!docStarted_ || !pageOpen_) return;
    BeginSheet(); // a page ended without drawing is still a sheet
    pageOpen_ = false;
    sheetBegun_ = false;
}

void QtPageDevice::EndDoc() {
    if (painter_->isActive()) painter_->end();
    docStarted_ = pageOpen_ = sheetBegun_ = false;
}

std::unique_ptr<PageDevice> QtPageDeviceFactory::CreateDC(const std::string& printerName) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    {
        std::lock_guard lock(PrintSupportMutex());
        if (QPrinterInfo::printerInfo(QString::fromStdString(printerName)).isNull()) return nullptr;
    }
    return std::make_unique<QtPageDevice>(caches_, printerName);
}

} // namespace lpd
