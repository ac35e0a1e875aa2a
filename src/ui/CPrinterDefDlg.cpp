// "Define printer". The controls show a working copy of the configuration, and every
// reaction to the operator reads them back into it (with the range checks of a dialog
// field), measures the font on the printer, and writes the results back; the check
// boxes, the font buttons and the translation table change the copy too. The printer
// list is asked for once, when the dialog is first shown; a printer is opened when it is
// first chosen and for each new font. Both go to the print system on the questions'
// thread, and their answers come back here.
#include "ui/CPrinterDefDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "os/PrintSpooler.h"
#include "output/PageDevice.h"
#include "print/PrinterQuestions.h"
#include "ui/CTranslationDlg.h"
#include "ui/DialogSupport.h"
#include "ui_CPrinterDefDlg.h"

namespace lpd {

const char* const UNKNOWN_PAGE_INFO_TEXT =
    "The selected printer type (driver)reports unknown page informations. Maybe it is a "
    "simple line printer, and such devices can only run in raw mode. Sending a page "
    "formatted output to such an unit could give errors, or if the printer driver is not "
    "very good a crash.";
const char* const ENTER_INTEGER_TEXT = "Please enter an integer.";
const char* const ENTER_INTEGER_BETWEEN_TEXT = "Please enter an integer between %1 and %2.";

namespace {

const char* const BOX_TITLE = "Varnix LPD";
const char* const FONT_DIALOG_TITLE = "Print Font";
// The printer list's text until the print system has named its printers.
const char* const ASKING_PRINTERS_TEXT = "Asking the print system for its printers...";
constexpr int SCREEN_DPI = 96; // font heights are kept in screen units of 96 per inch
constexpr int POINTS_PER_INCH = 72;
constexpr int WEIGHT_BOLD = 700;
constexpr int WEIGHT_NORMAL = 400;
constexpr int32_t PAGE_LENGTH_MAX = 99999; // page length field, dots
constexpr int32_t FIELD_MAX = 9999;        // margins and lines per page
constexpr int32_t MIN_LINE_HEIGHT = 2;     // below this the printer reports no real page

// The labels of the font dialog, as the "Print Font" template names them.
struct FontLabel {
    const char* qt;
    const char* ours;
};
constexpr FontLabel FONT_LABELS[] = {
    {"&Font", "&Font:"}, {"Font st&yle", "Font st&yle:"}, {"&Size", "&Size:"}};

// A dialog field's integer: blanks around an optional sign and digits, nothing else.
bool ParseFieldInt(const QString& text, long long& value) {
    QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    if (i >= t.size()) return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < QLatin1Char('0') || t[i] > QLatin1Char('9')) return false;
        if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (t[i].unicode() - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The Windows character set that a writing system of the font dialog stands for; the
// current set when the writing system says nothing new about it.
uint8_t CharSetForWritingSystem(QFontDatabase::WritingSystem ws, uint8_t current) {
    switch (ws) {
    case QFontDatabase::Latin:
        switch (current) {
        case 0:
        case 1:
        case 77:
        case 162:
        case 163:
        case 186:
        case 238:
        case 255:
            return current;
        default:
            return 0;
        }
    case QFontDatabase::Greek:
        return 161;
    case QFontDatabase::Cyrillic:
        return 204;
    case QFontDatabase::Hebrew:
        return 177;
    case QFontDatabase::Arabic:
        return 178;
    case QFontDatabase::Thai:
        return 222;
    case QFontDatabase::Vietnamese:
        return 163;
    default:
        return current;
    }
}

QFontDatabase::WritingSystem WritingSystemForCharSet(uint8_t charSet) {
    switch (charSet) {
    case 161:
        return QFontDatabase::Greek;
    case 204:
        return QFontDatabase::Cyrillic;
    case 177:
        return QFontDatabase::Hebrew;
    case 178:
        return QFontDatabase::Arabic;
    case 222:
        return QFontDatabase::Thai;
    case 163:
        return QFontDatabase::Vietnamese;
    default:
        return QFontDatabase::Any;
    }
}

// The face to keep after the font dialog: the configured name when the operator kept
// the face it was offered as (a size or style change keeps "Courier New"), else the
// chosen face.
QString ChosenFace(const QString& configured, const QString& offered, const QString& chosen) {
    return !configured.isEmpty() && chosen == offered ? configured : chosen;
}

} // namespace

int32_t ConfigFontHeight(double pointSize) {
    return -int32_t(std::lround(pointSize * SCREEN_DPI / POINTS_PER_INCH));
}

double FontPointSize(int32_t configHeight) {
    return double(std::lround(std::abs(double(configHeight)) * POINTS_PER_INCH / SCREEN_DPI));
}

int32_t ConfigFontWeight(int qtWeight) {
    return qtWeight == WEIGHT_BOLD ? WEIGHT_BOLD : WEIGHT_NORMAL;
}

// What a printer reported: its resolution and page, and the metrics of each font
// measured on it. A printer is opened once per dialog and font; a key typed into a
// margin computes from what it reported, without asking the print system again.
struct CPrinterDefDlg::Measures {
    // A font as the configuration gives it; its height on a printer follows from the
    // printer's resolution.
    using FontKey = std::tuple<std::string, int32_t, int32_t, int32_t, uint8_t>;
    struct Page {
        int32_t logPixelsY = 0, vertRes = 0, horzRes = 0;
        std::map<FontKey, TextMetrics> fonts;
    };
    std::map<std::string, Page> printers;
    // A measure is with the print system: no second one is asked meanwhile.
    bool asking = false;
    // Printer and font that could not be measured since the operator's last action:
    // asked again only at the next one.
    std::set<std::pair<std::string, FontKey>> failed;
};

// One integer field: its control, its place in the working copy, its range.
struct CPrinterDefDlg::Field {
    QLineEdit* edit;
    int32_t* value;
    int32_t min, max;
};

CPrinterDefDlg::CPrinterDefDlg(QueueConfig& config, PrintSpooler& spooler,
                               PageDeviceFactory& devices, PrinterQuestions& questions,
                               QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CPrinterDefDlg>()), config_(config), work_(config),
      spooler_(spooler), devices_(devices), questions_(questions),
      measures_(std::make_unique<Measures>()) {
    ui_->setupUi(this);

    // Wide enough for a usual face name without scrolling.
    QFontMetrics fm(ui_->fontNameEdit->font());
    ui_->fontNameEdit->setMinimumWidth(
        fm.horizontalAdvance(QStringLiteral("Liberation Mono Bold 99")));
    ui_->bannerFontEdit->setMinimumWidth(ui_->fontNameEdit->minimumWidth());
    // Until the print system has named its printers.
    ui_->printerCombo->setPlaceholderText(QString::fromLatin1(ASKING_PRINTERS_TEXT));
    ui_->printerCombo->setMinimumContentsLength(int(std::strlen(ASKING_PRINTERS_TEXT)));

    // The controls show the configuration: lines per page 0 stands for automatic, the
    // page length is measured.
    ui_->autoLinesCheck->setChecked(work_.linesPerPage == 0);
    ui_->pageLengthEdit->setText(QStringLiteral("0"));
    WriteControls();

    connect(ui_->printerCombo, &QComboBox::currentIndexChanged, this, [this] { React(); });
    connect(ui_->topMarginEdit, &QLineEdit::textEdited, this, [this] { React(); });
    connect(ui_->bottomMarginEdit, &QLineEdit::textEdited, this, [this] { React(); });
    for (QCheckBox* box : {ui_->landscapeCheck, ui_->autoLinesCheck, ui_->bannerPageCheck,
                           ui_->rawModeCheck, ui_->scsCheck})
        connect(box, &QCheckBox::clicked, this, [this] { React(); });
    // The text encoding, the wrapping and the document switch are read with the other
    // check boxes; they change no measure.
    connect(ui_->fontBrowseButton, &QPushButton::clicked, this, [this] { BrowseTextFont(); });
    connect(ui_->bannerBrowseButton, &QPushButton::clicked, this, [this] { BrowseBannerFont(); });
    connect(ui_->translationButton, &QPushButton::clicked, this, [this] { EditTranslation(); });
    connect(ui_->okButton, &QPushButton::clicked, this, &CPrinterDefDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(HELP_PRINTER_DEF); });
    FinishDialog(*this);
}

CPrinterDefDlg::~CPrinterDefDlg() = default;

void CPrinterDefDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (firstFill_) {
        firstFill_ = false;
        AskPrinters();
    }
}

QString CPrinterDefDlg::ChosenPrinter() const {
    return ui_->printerCombo->currentIndex() >= 0 ? ui_->printerCombo->currentText() : QString();
}

bool CPrinterDefDlg::AutoLines() const {
    return ui_->autoLinesCheck->isChecked();
}

int32_t CPrinterDefDlg::PageLength() const {
    long long v = 0;
    return ParseFieldInt(ui_->pageLengthEdit->text(), v) ? int32_t(v) : 0;
}

// The printer list, asked once, when the dialog is first shown.
void CPrinterDefDlg::AskPrinters() {
    ++asked_;
    PrintSpooler& spooler = spooler_;
    questions_.Ask(this, [this, &spooler] {
        std::vector<std::string> printers = spooler.EnumPrinters(false);
        return [this, printers] {
            --asked_;
            FillPrinters(printers);
        };
    });
}

// The printer list in the spooler's order. The configured printer is found by its
// exact name; failing that, as a list box finds a string: the first entry that begins
// with the name (any case), searched from the second entry on and then the first.
void CPrinterDefDlg::FillPrinters(const std::vector<std::string>& printers) {
    const QString configured = QString::fromStdString(work_.printerName);
    writing_ = true;
    ui_->printerCombo->clear();
    ui_->printerCombo->setPlaceholderText(QString());
    for (const auto& p : printers)
        ui_->printerCombo->addItem(QString::fromStdString(p));
    int found = -1;
    if (!configured.isEmpty()) {
        found = ui_->printerCombo->findText(configured, Qt::MatchExactly | Qt::MatchCaseSensitive);
        int n = ui_->printerCombo->count();
        for (int i = 1; found < 0 && i <= n; ++i)
            if (ui_->printerCombo->itemText(i % n).startsWith(configured, Qt::CaseInsensitive))
                found = i % n;
    }
    ui_->printerCombo->setCurrentIndex(found);
    writing_ = false;
    Recompute();
}

bool CPrinterDefDlg::ReadControls() {
    const QString printer = ChosenPrinter();
    if (!printer.isEmpty()) work_.printerName = printer.toStdString();
    work_.fontFace = ui_->fontNameEdit->text().toStdString();
    work_.landscape = ui_->landscapeCheck->isChecked() ? 1 : 0;
    int32_t pageLength = 0;
    const Field fields[] = {{ui_->pageLengthEdit, &pageLength, 0, PAGE_LENGTH_MAX},
                            {ui_->leftMarginEdit, &work_.leftMargin, 0, FIELD_MAX},
                            {ui_->topMarginEdit, &work_.topMargin, 0, FIELD_MAX},
                            {ui_->bottomMarginEdit, &work_.bottomMargin, 0, FIELD_MAX},
                            {ui_->linesPerPageEdit, &work_.linesPerPage, 0, FIELD_MAX}};
    for (const Field& f : fields) {
        long long v = 0;
        QString problem;
        if (!ParseFieldInt(f.edit->text(), v))
            problem = QString::fromLatin1(ENTER_INTEGER_TEXT);
        else if (v < f.min || v > f.max)
            problem = QString::fromLatin1(ENTER_INTEGER_BETWEEN_TEXT).arg(f.min).arg(f.max);
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, QString::fromLatin1(BOX_TITLE), problem);
            f.edit->setFocus(Qt::OtherFocusReason);
            f.edit->selectAll();
            return false;
        }
        *f.value = int32_t(v);
    }
    work_.bannerFontFace = ui_->bannerFontEdit->text().toStdString();
    work_.bannerPage = ui_->bannerPageCheck->isChecked() ? 1 : 0;
    work_.rawMode = ui_->rawModeCheck->isChecked() ? 1 : 0;
    work_.useTranslation = ui_->translationCheck->isChecked() ? 1 : 0;
    work_.scsEbcdic = ui_->scsCheck->isChecked() ? 1 : 0;
    work_.textEncoding =
        std::max(0, ui_->textEncodingCombo->currentIndex()); // the items' order: U values
    work_.wrapLines = ui_->wrapLinesCheck->isChecked() ? 1 : 0;
    work_.passDocuments = ui_->documentsCheck->isChecked() ? 1 : 0;
    return true;
}

void CPrinterDefDlg::WriteControls() {
    writing_ = true;
    auto setText = [](QLineEdit* edit, const QString& text) {
        if (edit->text() != text) edit->setText(text);
    };
    const QString printer = QString::fromStdString(work_.printerName);
    if (ui_->printerCombo->currentText() != printer || ui_->printerCombo->currentIndex() < 0) {
        int i = ui_->printerCombo->findText(printer, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i >= 0) ui_->printerCombo->setCurrentIndex(i);
    }
    setText(ui_->fontNameEdit, QString::fromStdString(work_.fontFace));
    ui_->landscapeCheck->setChecked(work_.landscape != 0);
    setText(ui_->leftMarginEdit, QString::number(work_.leftMargin));
    setText(ui_->topMarginEdit, QString::number(work_.topMargin));
    setText(ui_->bottomMarginEdit, QString::number(work_.bottomMargin));
    setText(ui_->linesPerPageEdit, QString::number(work_.linesPerPage));
    setText(ui_->bannerFontEdit, QString::fromStdString(work_.bannerFontFace));
    ui_->bannerPageCheck->setChecked(work_.bannerPage != 0);
    ui_->rawModeCheck->setChecked(work_.rawMode != 0);
    ui_->translationCheck->setChecked(work_.useTranslation != 0);
    ui_->scsCheck->setChecked(work_.scsEbcdic != 0);
    // An encoding this version does not know prints as the code page, and shows so.
    bool known = work_.textEncoding == TEXT_UTF8 || work_.textEncoding == TEXT_AUTOMATIC;
    ui_->textEncodingCombo->setCurrentIndex(known ? work_.textEncoding : TEXT_CODE_PAGE);
    ui_->wrapLinesCheck->setChecked(work_.wrapLines != 0);
    ui_->documentsCheck->setChecked(work_.passDocuments != 0);
    writing_ = false;
}

bool CPrinterDefDlg::Recompute() {
    const QString name = ChosenPrinter();
    if (name.isEmpty()) return false;
    const std::string printer = name.toStdString();
    const Measures::FontKey key{work_.fontFace, work_.fontHeight, work_.fontWeight,
                                work_.fontItalic, work_.fontCharSet};
    auto page = measures_->printers.find(printer);
    const TextMetrics* metrics = nullptr;
    if (page != measures_->printers.end()) {
        auto f = page->second.fonts.find(key);
        if (f != page->second.fonts.end()) metrics = &f->second;
    }
    if (!metrics) {
        // Not measured yet: asked of the print system; until it answers (and when the
        // printer cannot be opened) no values change and no control is enabled or
        // disabled.
        if (!measures_->asking && !measures_->failed.count({printer, key})) {
            measures_->asking = true;
            ++asked_;
            PageDeviceFactory& devices = devices_;
            questions_.Ask(this, [this, &devices, printer, key] {
                struct Taken {
                    bool opened = false;
                    Measures::Page page;
                    TextMetrics metrics;
                } taken;
                if (std::unique_ptr<PageDevice> dc = devices.CreateDC(printer)) {
                    taken.opened = true;
                    taken.page.logPixelsY = dc->LogPixelsY();
                    taken.page.vertRes = dc->VertRes();
                    taken.page.horzRes = dc->HorzRes();
                    FontSpec font;
                    font.face = std::get<0>(key);
                    font.height =
                        -MulDiv(std::get<1>(key), taken.page.logPixelsY, POINTS_PER_INCH) / 2;
                    font.weight = std::get<2>(key);
                    font.italic = std::get<3>(key);
                    font.charSet = std::get<4>(key);
                    taken.metrics = dc->SelectFont(font);
                }
                return [this, printer, key, taken] {
                    --asked_;
                    measures_->asking = false;
                    if (taken.opened) {
                        auto& page = measures_->printers[printer];
                        page.logPixelsY = taken.page.logPixelsY;
                        page.vertRes = taken.page.vertRes;
                        page.horzRes = taken.page.horzRes;
                        page.fonts[key] = taken.metrics;
                    } else {
                        measures_->failed.insert({printer, key});
                    }
                    MeasureTaken();
                };
            });
        }
        return false;
    }
    lineHeight_ = metrics->height + metrics->externalLeading;
    const int32_t pageLength = work_.landscape ? page->second.horzRes : page->second.vertRes;
    writing_ = true;
    ui_->pageLengthEdit->setText(QString::number(pageLength));
    if (AutoLines()) {
        int32_t lines = lineHeight_ != 0
                            ? (pageLength - work_.bottomMargin - work_.topMargin) / lineHeight_
                            : 0;
        work_.linesPerPage = lines < 0 ? 0 : lines;
        ui_->linesPerPageEdit->setText(QString::number(work_.linesPerPage));
    }
    writing_ = false;

    if (lineHeight_ < MIN_LINE_HEIGHT && !work_.rawMode)
        QMessageBox::information(this, QString::fromLatin1(BOX_TITLE),
                                 QString::fromLatin1(UNKNOWN_PAGE_INFO_TEXT));

    bool raw = work_.rawMode != 0, scs = work_.scsEbcdic != 0;
    for (QLineEdit* margin : {ui_->leftMarginEdit, ui_->topMarginEdit, ui_->bottomMarginEdit})
        margin->setEnabled(!raw);
    ui_->linesPerPageEdit->setEnabled(!scs && !raw && !AutoLines());
    ui_->translationCheck->setEnabled(!scs);
    // Text encoding and wrapping concern plain text laid out on pages; documents are
    // told apart only on queues that lay out pages.
    ui_->textEncodingCombo->setEnabled(!scs && !raw);
    ui_->wrapLinesCheck->setEnabled(!scs && !raw);
    ui_->documentsCheck->setEnabled(!raw);
    return true;
}

// A measure came: computed from what the controls held at the last reaction (a change
// typed since is read at the next one), for the printer and font chosen now; when they
// changed meanwhile, their measure is asked for in turn.
void CPrinterDefDlg::MeasureTaken() {
    Recompute();
}

void CPrinterDefDlg::React() {
    if (writing_) return;
    if (!ReadControls()) return;
    measures_->failed.clear();
    Recompute();
    WriteControls();
}

QFont CPrinterDefDlg::FontFromConfig(const QString& face, int32_t height, int32_t weight,
                                     int32_t italic) const {
    QFont f(face);
    // A face that is not installed ("Courier New") is offered as the face it prints in.
    if (!face.isEmpty() && !QFontDatabase::hasFamily(face)) f.setFamily(QFontInfo(f).family());
    if (height != 0) f.setPointSizeF(FontPointSize(height));
    f.setWeight(weight == WEIGHT_BOLD ? QFont::Bold : QFont::Normal);
    f.setItalic(italic != 0);
    return f;
}

bool CPrinterDefDlg::ChooseFont(QFont& font, uint8_t& charSet, bool fixedPitchOnly) {
    // The options first: the face list is filtered when the font is set.
    QFontDialog dlg(this);
    dlg.setOption(QFontDialog::DontUseNativeDialog);
    if (fixedPitchOnly) dlg.setOption(QFontDialog::MonospacedFonts);
    dlg.setCurrentFont(font);
    dlg.setWindowTitle(QString::fromLatin1(FONT_DIALOG_TITLE));
    for (QLabel* label : dlg.findChildren<QLabel*>())
        for (const FontLabel& l : FONT_LABELS)
            if (label->text() == QLatin1String(l.qt)) label->setText(QString::fromLatin1(l.ours));
    // Strike-out and underline are not kept for a printer font: not offered. The sample
    // keeps the height it shared with them.
    QGroupBox* effects = nullptr;
    QGroupBox* sample = nullptr;
    for (QGroupBox* group : dlg.findChildren<QGroupBox*>()) {
        if (group->title() == QLatin1String("Effects")) effects = group;
        if (group->title() == QLatin1String("Sample")) sample = group;
    }
    if (effects) {
        if (sample) sample->setMinimumHeight(effects->sizeHint().height());
        effects->hide();
    }
    // The writing system list stands for the character set.
    QComboBox* writing = dlg.findChild<QComboBox*>();
    if (writing) {
        QFontDatabase::WritingSystem ws = WritingSystemForCharSet(charSet);
        int i = writing->findText(QFontDatabase::writingSystemName(ws));
        if (ws != QFontDatabase::Any && i >= 0) writing->setCurrentIndex(i);
    }
    if (dlg.exec() != QDialog::Accepted) return false;
    font = dlg.selectedFont();
    if (writing) {
        for (int ws = QFontDatabase::Any; ws < QFontDatabase::WritingSystemsCount; ++ws)
            if (QFontDatabase::writingSystemName(QFontDatabase::WritingSystem(ws)) ==
                writing->currentText()) {
                charSet = CharSetForWritingSystem(QFontDatabase::WritingSystem(ws), charSet);
                break;
            }
    }
    return true;
}

// The font buttons do not read the controls first; afterwards they refresh the font
// fields and what the measure computes, and leave the other fields as typed, so a change
// not yet read (left margin, lines per page, the translation box) is kept.
void CPrinterDefDlg::BrowseTextFont() {
    const QString face = QString::fromStdString(work_.fontFace);
    QFont f = FontFromConfig(face, work_.fontHeight, work_.fontWeight, work_.fontItalic);
    uint8_t charSet = work_.fontCharSet;
    QString offered = f.family();
    if (ChooseFont(f, charSet, true)) {
        work_.fontHeight = ConfigFontHeight(f.pointSizeF());
        work_.fontCharSet = charSet;
        work_.fontFace = ChosenFace(face, offered, f.family()).toStdString();
        work_.fontWeight = ConfigFontWeight(f.weight());
        work_.fontItalic = f.italic() ? 1 : 0;
    }
    ShowComputed();
}

void CPrinterDefDlg::BrowseBannerFont() {
    const QString face = QString::fromStdString(work_.bannerFontFace);
    QFont f = FontFromConfig(face, work_.bannerFontHeight, work_.bannerFontWeight,
                             work_.bannerFontItalic);
    uint8_t charSet = work_.fontCharSet; // the banner uses the text font's character set
    QString offered = f.family();
    if (ChooseFont(f, charSet, false)) {
        work_.bannerFontHeight = ConfigFontHeight(f.pointSizeF());
        work_.bannerFontFace = ChosenFace(face, offered, f.family()).toStdString();
        work_.bannerFontWeight = ConfigFontWeight(f.weight());
        work_.bannerFontItalic = f.italic() ? 1 : 0;
    }
    ShowComputed();
}

void CPrinterDefDlg::ShowComputed() {
    measures_->failed.clear();
    writing_ = true;
    ui_->fontNameEdit->setText(QString::fromStdString(work_.fontFace));
    ui_->bannerFontEdit->setText(QString::fromStdString(work_.bannerFontFace));
    writing_ = false;
    Recompute();
}

void CPrinterDefDlg::EditTranslation() {
    CTranslationTableDlg dlg(work_.translation, this);
    connect(&dlg, &CTranslationTableDlg::helpRequested, this, &CPrinterDefDlg::helpRequested);
    if (dlg.exec() == QDialog::Accepted) work_.translation = dlg.Table();
}

void CPrinterDefDlg::accept() {
    if (!ReadControls()) return;
    QueueConfig out = work_;
    // The printer is kept when none is chosen (the list not there yet, or no printer).
    if (ChosenPrinter().isEmpty()) out.printerName = config_.printerName;
    if (AutoLines()) out.linesPerPage = 0;
    config_ = out;
    QDialog::accept();
}

} // namespace lpd
