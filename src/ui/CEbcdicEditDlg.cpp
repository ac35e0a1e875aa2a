// "Define EBCDIC <-> ASCII Translation".
#include "ui/CEbcdicEditDlg.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <cmath>

#include "os/MessageSink.h"
#include "output/CodePage.h"
#include "ui/CHelpWindow.h"
#include "ui/CInsertEbcdicDlg.h"
#include "ui/DialogSupport.h"
#include "ui_CEbcdicEditDlg.h"

namespace lpd {

const char* const EBCDIC_ILLEGAL_VALUE_TEXT =
    "Not a legal value. Enter a value between 00 and ff.\n\n";
const char* const EBCDIC_SEPARATOR_TEXT = "Separator";

namespace {

constexpr int SEPARATOR_LINE = 1; // the second line of the first fill
constexpr int ASCII_CODES = 256;
constexpr int TAB_STOP_CHARS = 8;   // list tab stops: every eight average characters
constexpr int LIST_ROWS = 16;       // lines both lists show
constexpr int ASCII_LIST_STOPS = 2; // "0x41", tab, "[A]"

// A code's character in the system's single-byte code page; a blank for 32 and below.
QString CodeChar(int code, const CodePageTable& codePage) {
    if (code <= 32 || code > 255) return QStringLiteral(" ");
    char32_t c = codePage[std::size_t(code)];
    return QString::fromUcs4(&c, 1);
}

QString Hex(int code) {
    return QStringLiteral("0x") + QString::number(code, 16);
}

// Draws an item's text with its tabs expanded to the list's tab stops.
class TabStopDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static qreal Stop(const QFontMetrics& fm) {
        return qreal(TAB_STOP_CHARS * fm.averageCharWidth());
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        const bool selected = opt.state & QStyle::State_Selected;
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        QTextOption to(Qt::AlignLeft | Qt::AlignVCenter);
        to.setWrapMode(QTextOption::NoWrap);
        to.setTabStopDistance(Stop(opt.fontMetrics));
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRectF(opt.rect.adjusted(margin, 0, -margin, 0)), text, to);
        painter->restore();
    }
};

} // namespace

QString EbcdicLineText(int code) {
    return Hex(code);
}

QString AsciiLineText(int code, const CodePageTable& codePage) {
    return Hex(code) + QStringLiteral("\t[") + CodeChar(code, codePage) + QLatin1Char(']');
}

QString CurrentMappingText(int code, const CodePageTable& codePage) {
    return Hex(code) + QStringLiteral("  [") + CodeChar(code, codePage) + QLatin1Char(']');
}

int ParseEbcdicValue(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 2) return -1;
    bool ok = false;
    const int v = t.toInt(&ok, 16);
    // toInt would take a sign or a "0x"; only digits are a value here.
    for (QChar c : t)
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c)) return -1;
    return ok && v >= 0 && v <= 255 ? v : -1;
}

CEbcdicEditDlg::CEbcdicEditDlg(EbcdicEditLists& lists, MessageSink& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CEbcdicEditDlg>()), lists_(lists),
      messages_(messages) {
    ui_->setupUi(this);
    ui_->asciiList->setItemDelegate(new TabStopDelegate(ui_->asciiList));
    const QFontMetrics fm(ui_->asciiList->font());
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    ui_->asciiList->setMinimumWidth(int(std::ceil(ASCII_LIST_STOPS * TabStopDelegate::Stop(fm))) +
                                    fm.averageCharWidth() * 4 + scroll +
                                    2 * ui_->asciiList->frameWidth());
    ui_->ebcdicList->setMinimumWidth(fm.horizontalAdvance(QLatin1String(EBCDIC_SEPARATOR_TEXT)) +
                                     fm.averageCharWidth() * 4 + scroll +
                                     2 * ui_->ebcdicList->frameWidth());
    for (QListWidget* list : {ui_->ebcdicList, ui_->asciiList}) {
        list->setMinimumHeight(LIST_ROWS * fm.height() + 2 * list->frameWidth());
        list->setFixedWidth(list->minimumWidth());
    }
    // Extra width goes between the lists, to the current mapping.
    ui_->listLayout->setColumnStretch(2, 1);
    ui_->listLayout->setHorizontalSpacing(12);
    ui_->currentMappingEdit->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("0xff  [W]")) +
                                             fm.averageCharWidth() * 6);
    ui_->currentMappingEdit->setMaximumWidth(ui_->currentMappingEdit->minimumWidth() * 2);
    FirstFill();

    ui_->ebcdicList->installEventFilter(this);
    connect(ui_->ebcdicList, &QListWidget::currentRowChanged, this,
            [this] { ShowCurrentMapping(); });
    connect(ui_->asciiList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { AssignAscii(ui_->asciiList->row(item)); });
    connect(ui_->saveButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->abortButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_EBCDIC_EDITOR, this); });
    FinishDialog(*this);
}

CEbcdicEditDlg::~CEbcdicEditDlg() = default;

void CEbcdicEditDlg::FirstFill() {
    if (!firstFill_) return;
    firstFill_ = false;
    const int count = lists_.Count();
    for (int i = 0; i < count; ++i)
        ui_->ebcdicList->addItem(i == SEPARATOR_LINE
                                     ? QString::fromLatin1(EBCDIC_SEPARATOR_TEXT)
                                     : EbcdicLineText(lists_.values[std::size_t(i)]));
    if (count > 0) ui_->ebcdicList->setCurrentRow(0);
    for (int code = 0; code < ASCII_CODES; ++code)
        ui_->asciiList->addItem(AsciiLineText(code, codePage_));
    ui_->asciiList->setCurrentRow(0);
    ShowCurrentMapping();
}

void CEbcdicEditDlg::ShowCurrentMapping() {
    const int row = ui_->ebcdicList->currentRow();
    if (row < 0 || row >= lists_.Count()) {
        ui_->currentMappingEdit->clear();
        return;
    }
    ui_->currentMappingEdit->setText(
        CurrentMappingText(lists_.mappings[std::size_t(row)], codePage_));
}

void CEbcdicEditDlg::AssignAscii(int code) {
    const int row = ui_->ebcdicList->currentRow();
    if (row < 0 || row >= lists_.Count() || ui_->ebcdicList->selectedItems().isEmpty()) return;
    lists_.mappings[std::size_t(row)] = code;
    ShowCurrentMapping();
}

bool CEbcdicEditDlg::AskInsertValue(QString& text) {
    CInsertEbcdicDlg dlg(this);
    if (dlg.exec() != QDialog::Accepted) return false;
    text = dlg.Value();
    return true;
}

void CEbcdicEditDlg::InsertAtCaret() {
    QString text;
    if (!AskInsertValue(text)) return;
    const int code = ParseEbcdicValue(text);
    if (code < 0) {
        messages_.Show(0, EBCDIC_ILLEGAL_VALUE_TEXT, MessageButtons::Ok);
        return;
    }
    const int count = lists_.Count();
    int pos = ui_->ebcdicList->currentRow();
    if (pos < 0 || pos > count) pos = 0;
    // Every entry from the caret on moves one place down; in a full list the last one
    // falls out, and so does its line, so that the list shows what would be saved.
    for (int i = EBCDIC_EDIT_ENTRIES - 1; i > pos; --i) {
        lists_.values[std::size_t(i)] = lists_.values[std::size_t(i - 1)];
        lists_.mappings[std::size_t(i)] = lists_.mappings[std::size_t(i - 1)];
    }
    lists_.values[std::size_t(pos)] = code;
    lists_.mappings[std::size_t(pos)] = 0;
    ui_->ebcdicList->insertItem(pos, EbcdicLineText(code));
    if (ui_->ebcdicList->count() > EBCDIC_EDIT_ENTRIES)
        delete ui_->ebcdicList->takeItem(EBCDIC_EDIT_ENTRIES);
    ui_->ebcdicList->setCurrentRow(pos);
    ShowCurrentMapping();
}

void CEbcdicEditDlg::DeleteAtCaret() {
    const int count = lists_.Count();
    const int pos = ui_->ebcdicList->currentRow();
    if (pos < 0 || pos >= count) return;
    for (int i = pos; i < EBCDIC_EDIT_ENTRIES; ++i) {
        lists_.values[std::size_t(i)] = lists_.values[std::size_t(i + 1)];
        lists_.mappings[std::size_t(i)] = lists_.mappings[std::size_t(i + 1)];
    }
    lists_.values[EBCDIC_EDIT_ENTRIES - 1] = EBCDIC_NO_ENTRY;
    lists_.mappings[EBCDIC_EDIT_ENTRIES - 1] = EBCDIC_NO_ENTRY;
    delete ui_->ebcdicList->takeItem(pos);
    if (ui_->ebcdicList->count() > 0)
        ui_->ebcdicList->setCurrentRow(std::min(pos, ui_->ebcdicList->count() - 1));
    ShowCurrentMapping();
}

bool CEbcdicEditDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ebcdicList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            InsertAtCaret();
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteAtCaret();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void EditEbcdicTranslation(const std::string& ebcdicName, EbcdicTable& ebcdicToAscii,
                           MessageSink& messages, QWidget* parent) {
    EditEbcdicMap(
        ebcdicName, ebcdicToAscii,
        [&](EbcdicEditLists& lists) {
            CEbcdicEditDlg dlg(lists, messages, parent);
            return dlg.exec() == QDialog::Accepted;
        },
        messages);
}

} // namespace lpd
