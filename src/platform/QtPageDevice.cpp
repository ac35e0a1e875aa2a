// QPrinter + QPainter page device. A page is begun on the device only when something is
// drawn on it or it is ended, so a page started and never used prints no empty sheet,
// as on the PDF device.
#include "platform/QtPageDevice.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRawFont>

#include <array>

#include "platform/CodePage.h"
#include "platform/TrueTypeFont.h"

namespace lpd {

struct QtPageDevice::Font {
    FontSpec spec;
    std::shared_ptr<const TrueTypeFont> tt;
    QRawFont raw;
    TextMetrics metrics;
    int32_t ascent = 0;
    std::array<quint32, 256> glyph{};
    std::array<int32_t, 256> advance{};
};

QtPageDevice::QtPageDevice(const std::string& printerName, const std::string& outputPdf)
    : painter_(std::make_unique<QPainter>()) {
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
        spec.face == currentSpec_.face)
        return current_->metrics;
    currentSpec_ = spec;
    for (auto& f : fonts_) {
        if (f->spec.height == spec.height && f->spec.weight == spec.weight &&
            f->spec.italic == spec.italic && f->spec.charSet == spec.charSet &&
            f->spec.face == spec.face) {
            current_ = f.get();
            return current_->metrics;
        }
    }
    auto f = std::make_unique<Font>();
    f->spec = spec;
    f->tt = TrueTypeFont::Resolve(spec.face, spec.weight, spec.italic != 0);
    if (f->tt) {
        double em = f->tt->EmSizeForHeight(spec.height, LogPixelsY());
        // Qt's PDF engine embeds only fonts of its font database, so the face is
        // registered there (from the file fontconfig chose) rather than loaded from data.
        static QHash<QString, QString> families;
        QString path = QString::fromStdString(f->tt->Path());
        if (!families.contains(path)) {
            QStringList names =
                QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(path));
            families.insert(path, names.isEmpty() ? QString() : names.first());
        }
        QFont qf(families.value(path));
        qf.setWeight(f->tt->IsBold() ? QFont::Bold : QFont::Normal);
        qf.setItalic(f->tt->IsItalic());
        qf.setKerning(false);
        f->raw = QRawFont::fromFont(qf);
        f->raw.setPixelSize(em);
        f->metrics = f->tt->MetricsAt(em);
        f->ascent = f->tt->AscentAt(em);
        const auto& table = CodePageTable(spec.charSet);
        for (int b = 0; b < 256; ++b) {
            char32_t c = table[size_t(b)];
            QList<quint32> g = f->raw.glyphIndexesForString(QString::fromUcs4(&c, 1));
            f->glyph[size_t(b)] = g.isEmpty() ? 0 : g.first();
            f->advance[size_t(b)] = f->tt->AdvanceAt(f->tt->GlyphFor(c), em);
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
    DrawRun(x, y, bytes, -1);
}

void QtPageDevice::TextOutAtPitch(int32_t x, int32_t y, std::string_view bytes, int32_t pitch) {
    DrawRun(x, y, bytes, pitch);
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
    printer_->setDocName(QString::fromStdString(DecodeToUtf8(0, documentName)));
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
    if (QPrinterInfo::printerInfo(QString::fromStdString(printerName)).isNull()) return nullptr;
    return std::make_unique<QtPageDevice>(printerName);
}

} // namespace lpd
