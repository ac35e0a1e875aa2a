// "Define printer". The dialog keeps its own members for the fields it shows and a
// working copy of the configuration for what the check boxes, the font buttons and the
// translation table change. Every reaction to the operator reads the controls (with
// the range checks of a dialog field), measures the font on the printer, and writes
// the results back. The printer list is asked for once, when the dialog is first shown;
// a printer is opened when it is first chosen and for each new font.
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
#include <limits>
#include <map>
#include <tuple>

#include "platform/PageDevice.h"
#include "platform/PrintSpooler.h"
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
    struct Page {
        int32_t logPixelsY = 0, vertRes = 0, horzRes = 0;
        std::map<std::tuple<std::string, int32_t, int32_t, int32_t, uint8_t>, TextMetrics> fonts;
    };
    std::map<std::string, Page> printers;
};

// One integer field: its control, its member, its range.
struct CPrinterDefDlg::Field {
    QLineEdit* edit;
    int32_t* value;
    int32_t min, max;
};

CPrinterDefDlg::CPrinterDefDlg(QueueConfig& config, PrintSpooler& spooler,
                               PageDeviceFactory& devices, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CPrinterDefDlg>()), config_(config), work_(config),
      spooler_(spooler), devices_(devices), measures_(std::make_unique<Measures>()) {
    ui_->setupUi(this);
    printerName_ = QString::fromStdString(work_.printerName);
    fontFace_ = QString::fromStdString(work_.fontFace);
    bannerFontFace_ = QString::fromStdString(work_.bannerFontFace);
    landscape_ = work_.landscape != 0;
    linesPerPage_ = work_.linesPerPage;
    autoLines_ = work_.linesPerPage == 0;
    topMargin_ = work_.topMargin;
    bottomMargin_ = work_.bottomMargin;
    leftMargin_ = work_.leftMargin;
    pageLength_ = 0;

    // Wide enough for a usual face name without scrolling.
    QFontMetrics fm(ui_->fontNameEdit->font());
    ui_->fontNameEdit->setMinimumWidth(
        fm.horizontalAdvance(QStringLiteral("Liberation Mono Bold 99")));
    ui_->bannerFontEdit->setMinimumWidth(ui_->fontNameEdit->minimumWidth());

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
        FirstFill();
    }
}

// The printer list in the spooler's order. The configured printer is found by its
// exact name; failing that, as a list box finds a string: the first entry that begins
// with the name (any case), searched from the second entry on and then the first.
void CPrinterDefDlg::FirstFill() {
    printers_ = spooler_.EnumPrinters(false);
    writing_ = true;
    ui_->printerCombo->clear();
    for (const auto& p : printers_)
        ui_->printerCombo->addItem(QString::fromStdString(p));
    int found = -1;
    if (!printerName_.isEmpty()) {
        found =
            ui_->printerCombo->findText(printerName_, Qt::MatchExactly | Qt::MatchCaseSensitive);
        int n = ui_->printerCombo->count();
        for (int i = 1; found < 0 && i <= n; ++i)
            if (ui_->printerCombo->itemText(i % n).startsWith(printerName_, Qt::CaseInsensitive))
                found = i % n;
    }
    ui_->printerCombo->setCurrentIndex(found);
    writing_ = false;
    Recompute();
    WriteControls();
}

bool CPrinterDefDlg::ReadControls() {
    printerName_ =
        ui_->printerCombo->currentIndex() >= 0 ? ui_->printerCombo->currentText() : QString();
    fontFace_ = ui_->fontNameEdit->text();
    landscape_ = ui_->landscapeCheck->isChecked();
    autoLines_ = ui_->autoLinesCheck->isChecked();
    const Field fields[] = {{ui_->pageLengthEdit, &pageLength_, 0, PAGE_LENGTH_MAX},
                            {ui_->leftMarginEdit, &leftMargin_, 0, FIELD_MAX},
                            {ui_->topMarginEdit, &topMargin_, 0, FIELD_MAX},
                            {ui_->bottomMarginEdit, &bottomMargin_, 0, FIELD_MAX},
                            {ui_->linesPerPageEdit, &linesPerPage_, 0, FIELD_MAX}};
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
    bannerFontFace_ = ui_->bannerFontEdit->text();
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
    if (ui_->printerCombo->currentText() != printerName_ || ui_->printerCombo->currentIndex() < 0) {
        int i =
            ui_->printerCombo->findText(printerName_, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i >= 0) ui_->printerCombo->setCurrentIndex(i);
    }
    setText(ui_->fontNameEdit, fontFace_);
    ui_->landscapeCheck->setChecked(landscape_);
    ui_->autoLinesCheck->setChecked(autoLines_);
    setText(ui_->pageLengthEdit, QString::number(pageLength_));
    setText(ui_->leftMarginEdit, QString::number(leftMargin_));
    setText(ui_->topMarginEdit, QString::number(topMargin_));
    setText(ui_->bottomMarginEdit, QString::number(bottomMargin_));
    setText(ui_->linesPerPageEdit, QString::number(linesPerPage_));
    setText(ui_->bannerFontEdit, bannerFontFace_);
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

void CPrinterDefDlg::Recompute() {
    QString name =
        ui_->printerCombo->currentIndex() >= 0 ? ui_->printerCombo->currentText() : QString();
    if (name.isEmpty()) return;
    // A printer that cannot be opened changes nothing, not even the enable states.
    std::string printer = name.toStdString();
    auto page = measures_->printers.find(printer);
    std::unique_ptr<PageDevice> dc;
    if (page == measures_->printers.end()) {
        dc = devices_.CreateDC(printer);
        if (!dc) return;
        Measures::Page p;
        p.logPixelsY = dc->LogPixelsY();
        p.vertRes = dc->VertRes();
        p.horzRes = dc->HorzRes();
        page = measures_->printers.emplace(printer, std::move(p)).first;
    }
    FontSpec font;
    font.height = -MulDiv(work_.fontHeight, page->second.logPixelsY, POINTS_PER_INCH) / 2;
    font.weight = work_.fontWeight;
    font.italic = work_.fontItalic;
    font.charSet = work_.fontCharSet;
    font.face = fontFace_.toStdString();
    auto key = std::make_tuple(font.face, font.height, font.weight, font.italic, font.charSet);
    auto metrics = page->second.fonts.find(key);
    if (metrics == page->second.fonts.end()) {
        if (!dc) dc = devices_.CreateDC(printer);
        if (!dc) return;
        metrics = page->second.fonts.emplace(key, dc->SelectFont(font)).first;
    }
    dc.reset();
    lineHeight_ = metrics->second.height + metrics->second.externalLeading;
    pageLength_ = landscape_ ? page->second.horzRes : page->second.vertRes;
    if (autoLines_) {
        int32_t lines =
            lineHeight_ != 0 ? (pageLength_ - bottomMargin_ - topMargin_) / lineHeight_ : 0;
        linesPerPage_ = lines < 0 ? 0 : lines;
    }

    if (lineHeight_ < MIN_LINE_HEIGHT && !work_.rawMode)
        QMessageBox::information(this, QString::fromLatin1(BOX_TITLE),
                                 QString::fromLatin1(UNKNOWN_PAGE_INFO_TEXT));

    bool raw = work_.rawMode != 0, scs = work_.scsEbcdic != 0;
    for (QLineEdit* margin : {ui_->leftMarginEdit, ui_->topMarginEdit, ui_->bottomMarginEdit})
        margin->setEnabled(!raw);
    ui_->linesPerPageEdit->setEnabled(!scs && !raw && !autoLines_);
    ui_->translationCheck->setEnabled(!scs);
    // Text encoding and wrapping concern plain text laid out on pages; documents are
    // told apart only on queues that lay out pages.
    ui_->textEncodingCombo->setEnabled(!scs && !raw);
    ui_->wrapLinesCheck->setEnabled(!scs && !raw);
    ui_->documentsCheck->setEnabled(!raw);
}

void CPrinterDefDlg::React() {
    if (writing_) return;
    if (!ReadControls()) return;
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
    QFont f = FontFromConfig(fontFace_, work_.fontHeight, work_.fontWeight, work_.fontItalic);
    uint8_t charSet = work_.fontCharSet;
    QString offered = f.family();
    if (ChooseFont(f, charSet, true)) {
        work_.fontHeight = ConfigFontHeight(f.pointSizeF());
        work_.fontCharSet = charSet;
        fontFace_ = ChosenFace(fontFace_, offered, f.family());
        work_.fontWeight = ConfigFontWeight(f.weight());
        work_.fontItalic = f.italic() ? 1 : 0;
    }
    RefreshAfterBrowse();
}

void CPrinterDefDlg::BrowseBannerFont() {
    QFont f = FontFromConfig(bannerFontFace_, work_.bannerFontHeight, work_.bannerFontWeight,
                             work_.bannerFontItalic);
    uint8_t charSet = work_.fontCharSet; // the banner uses the text font's character set
    QString offered = f.family();
    if (ChooseFont(f, charSet, false)) {
        work_.bannerFontHeight = ConfigFontHeight(f.pointSizeF());
        bannerFontFace_ = ChosenFace(bannerFontFace_, offered, f.family());
        work_.bannerFontWeight = ConfigFontWeight(f.weight());
        work_.bannerFontItalic = f.italic() ? 1 : 0;
    }
    RefreshAfterBrowse();
}

void CPrinterDefDlg::RefreshAfterBrowse() {
    Recompute();
    writing_ = true;
    ui_->fontNameEdit->setText(fontFace_);
    ui_->bannerFontEdit->setText(bannerFontFace_);
    ui_->pageLengthEdit->setText(QString::number(pageLength_));
    if (autoLines_) ui_->linesPerPageEdit->setText(QString::number(linesPerPage_));
    writing_ = false;
}

void CPrinterDefDlg::EditTranslation() {
    CTranslationTableDlg dlg(work_.translation, this);
    connect(&dlg, &CTranslationTableDlg::helpRequested, this, &CPrinterDefDlg::helpRequested);
    if (dlg.exec() == QDialog::Accepted) work_.translation = dlg.Table();
}

void CPrinterDefDlg::accept() {
    if (!ReadControls()) return;
    QueueConfig out = work_;
    if (!printerName_.isEmpty()) out.printerName = printerName_.toStdString();
    out.fontFace = fontFace_.toStdString();
    out.bannerFontFace = bannerFontFace_.toStdString();
    out.landscape = landscape_ ? 1 : 0;
    out.linesPerPage = autoLines_ ? 0 : linesPerPage_;
    out.topMargin = topMargin_;
    out.bottomMargin = bottomMargin_;
    out.leftMargin = leftMargin_;
    config_ = out;
    QDialog::accept();
}

} // namespace lpd
