// The translation table dialogs. List lines carry tabs that line the parts up in
// columns, as a list box with tab stops shows them: a stop every eight average
// characters of the list's font.
#include "ui/CTranslationDlg.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "output/CodePage.h"
#include "ui/DialogSupport.h"
#include "ui_CByteTranslationDlg.h"
#include "ui_CTranslationTableDlg.h"

namespace lpd {

namespace {

constexpr int TAB_STOP_CHARS = 8;   // list tab stops: every eight average characters
constexpr int TABLE_LIST_STOPS = 7; // the longest table line (five output bytes) ends here
constexpr int TABLE_LIST_ROWS = 20; // lines the table list shows at its start
constexpr int BYTE_LIST_STOPS = 2;  // "0x0a", "[LF]": two stops
constexpr int NOT_USED_ROW = 0;     // the single-byte lists start with "not used"
const char* const NOT_USED_TEXT = "not used";

// The name of the five controls that have one; null for every other byte.
const char* ControlName(int v) {
    switch (v) {
    case 0x08:
        return "BS";
    case 0x09:
        return "TAB";
    case 0x0a:
        return "LF";
    case 0x0c:
        return "FF";
    case 0x0d:
        return "CR";
    default:
        return nullptr;
    }
}

// A byte as the system's single-byte code page shows it.
QString ByteChar(int v, const CodePageTable& codePage) {
    char32_t c = codePage[std::size_t(v & 0xff)];
    return QString::fromUcs4(&c, 1);
}

bool HasSymbol(int v) {
    return v >= 0x20 || ControlName(v) != nullptr;
}

QString Symbol(int v, const CodePageTable& codePage) {
    if (const char* name = ControlName(v)) return QString::fromLatin1(name);
    if (v >= 0x20) return ByteChar(v, codePage);
    return QStringLiteral(" ");
}

QString Hex(int v) {
    return QStringLiteral("0x%1").arg(v & 0xff, 2, 16, QLatin1Char('0'));
}

qreal TabStop(const QFontMetrics& fm) {
    return qreal(TAB_STOP_CHARS * fm.averageCharWidth());
}

// The width of a text whose tabs go to the next stop.
qreal TabbedWidth(const QFontMetrics& fm, const QString& text) {
    qreal stop = TabStop(fm), x = 0;
    const QStringList pieces = text.split(QLatin1Char('\t'));
    for (int i = 0; i < pieces.size(); ++i) {
        x += fm.horizontalAdvance(pieces[i]);
        if (i + 1 < pieces.size()) x = (std::floor(x / stop) + 1) * stop;
    }
    return x;
}

// Draws an item's text with its tabs expanded to the list's tab stops.
class TabbedTextDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static int TextMargin(const QWidget* w) {
        QStyle* style = w ? w->style() : QApplication::style();
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        QString text = opt.text;
        opt.text.clear();
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
        QPalette::ColorGroup group =
            (opt.state & QStyle::State_Enabled)
                ? (opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive)
                : QPalette::Disabled;
        QPalette::ColorRole role =
            (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        int margin = TextMargin(w);
        QTextOption to(Qt::AlignLeft | Qt::AlignVCenter);
        to.setWrapMode(QTextOption::NoWrap);
        to.setTabStopDistance(TabStop(opt.fontMetrics));
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(group, role));
        painter->drawText(QRectF(opt.rect.adjusted(margin, 0, -margin, 0)), text, to);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // The base hint counts the text without tab stops; only its height is used.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        int width =
            int(std::ceil(TabbedWidth(opt.fontMetrics, opt.text))) + 2 * TextMargin(opt.widget);
        return {width, size.height()};
    }
};

// A list wide enough for `stops` tab stops of text, and its scroll bar.
void SizeList(QListWidget* list, int stops, int rows) {
    list->setItemDelegate(new TabbedTextDelegate(list));
    QFontMetrics fm(list->font());
    int width = int(std::ceil(stops * TabStop(fm))) + 2 * TabbedTextDelegate::TextMargin(list) +
                2 * list->frameWidth() +
                list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    list->setMinimumWidth(width);
    if (rows > 0) list->setMinimumHeight(rows * fm.height() + 2 * list->frameWidth());
}

} // namespace

QString TranslationInputText(int value, const CodePageTable& codePage) {
    QString line = Hex(value) + QLatin1Char('\t');
    if (const char* name = ControlName(value))
        line += QLatin1Char('[') + QLatin1String(name) + QLatin1Char(']');
    else if (value >= 0x20)
        line += QLatin1Char('[') + ByteChar(value, codePage) + QLatin1Char(']');
    return line + QLatin1Char('\t');
}

QString TranslationLineText(int value, const TranslationEntry& entry,
                            const CodePageTable& codePage) {
    QString line = TranslationInputText(value, codePage);
    int count = std::min<int>(entry.count, TRANSLATION_MAX_BYTES);
    for (int i = 0; i < count; ++i)
        line += Hex(entry.bytes[std::size_t(i)]) + QLatin1Char(' ');
    if (count >= 2) {
        line += QStringLiteral("\t[");
        for (int i = 0; i < count; ++i)
            line += Symbol(entry.bytes[std::size_t(i)], codePage);
        line += QLatin1Char(']');
    } else if (count == 1) {
        int b = entry.bytes[0];
        line += HasSymbol(b) ? QStringLiteral("\t\t[") + Symbol(b, codePage) + QLatin1Char(']')
                             : QStringLiteral("\t");
    } else {
        // An entry that outputs nothing still shows brackets when its (unused) first
        // slot holds a printable byte or a named control.
        line += HasSymbol(entry.bytes[0]) ? QStringLiteral("\t[]") : QStringLiteral("\t");
    }
    return line;
}

CTranslationTableDlg::CTranslationTableDlg(const TranslationTable& table, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CTranslationTableDlg>()), table_(table) {
    ui_->setupUi(this);
    SizeList(ui_->translationList, TABLE_LIST_STOPS, TABLE_LIST_ROWS);
    // "To:" stands over the output bytes, which start at the second tab stop.
    QFontMetrics fm(ui_->translationList->font());
    ui_->fromLabel->setFixedWidth(int(2 * TabStop(fm)) + ui_->translationList->frameWidth() +
                                  TabbedTextDelegate::TextMargin(ui_->translationList));
    for (int v = 0; v < TRANSLATION_ENTRIES; ++v)
        ui_->translationList->addItem(TranslationLineText(v, table_[std::size_t(v)], codePage_));
    ui_->translationList->setCurrentRow(0);
    connect(ui_->translationList, &QListWidget::itemDoubleClicked, this,
            [this] { EditSelected(); });
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(HELP_TRANSLATION); });
    FinishDialog(*this);
}

CTranslationTableDlg::~CTranslationTableDlg() = default;

void CTranslationTableDlg::EditSelected() {
    int row = ui_->translationList->currentRow();
    if (row < 0 || row >= TRANSLATION_ENTRIES) return;
    CByteTranslationDlg dlg(table_[std::size_t(row)], this);
    connect(&dlg, &CByteTranslationDlg::helpRequested, this, &CTranslationTableDlg::helpRequested);
    if (dlg.exec() != QDialog::Accepted) return;
    table_[std::size_t(row)] = dlg.Entry();
    delete ui_->translationList->takeItem(row);
    ui_->translationList->insertItem(row,
                                     TranslationLineText(row, table_[std::size_t(row)], codePage_));
    ui_->translationList->setCurrentRow(row);
}

CByteTranslationDlg::CByteTranslationDlg(const TranslationEntry& entry, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CByteTranslationDlg>()), entry_(entry) {
    ui_->setupUi(this);
    QListWidget* lists[TRANSLATION_MAX_BYTES] = {ui_->byte1List, ui_->byte2List, ui_->byte3List,
                                                 ui_->byte4List, ui_->byte5List};
    QStringList lines{QString::fromLatin1(NOT_USED_TEXT)};
    for (int v = 0; v < TRANSLATION_ENTRIES; ++v)
        lines << TranslationInputText(v, codePage_);
    int count = std::min<int>(entry_.count, TRANSLATION_MAX_BYTES);
    for (int k = 0; k < TRANSLATION_MAX_BYTES; ++k) {
        QListWidget* list = lists[k];
        QFontMetrics fm(list->font());
        SizeList(list,
                 std::max(BYTE_LIST_STOPS, int(std::ceil(TabbedWidth(fm, lines[0]) / TabStop(fm)))),
                 TABLE_LIST_ROWS);
        list->addItems(lines);
        list->setCurrentRow(count <= k ? NOT_USED_ROW : entry_.bytes[std::size_t(k)] + 1);
        connect(list, &QListWidget::currentRowChanged, this, [this] { SelectionChanged(); });
    }
    filling_ = false;
    // As narrow as the lists allow: five lists side by side.
    resize(minimumSizeHint().width(), sizeHint().height());
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(HELP_TRANSLATION); });
    FinishDialog(*this);
}

CByteTranslationDlg::~CByteTranslationDlg() = default;

// Each list shows its selected line.
void CByteTranslationDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    for (QListWidget* list :
         {ui_->byte1List, ui_->byte2List, ui_->byte3List, ui_->byte4List, ui_->byte5List})
        if (list->currentItem())
            list->scrollToItem(list->currentItem(), QAbstractItemView::PositionAtCenter);
}

// The count is the number of lists in use, but each list keeps its own slot: lists used
// with a gap output the old slots that the gap hides.
void CByteTranslationDlg::SelectionChanged() {
    if (filling_) return;
    QListWidget* lists[TRANSLATION_MAX_BYTES] = {ui_->byte1List, ui_->byte2List, ui_->byte3List,
                                                 ui_->byte4List, ui_->byte5List};
    entry_.count = 0;
    for (int k = 0; k < TRANSLATION_MAX_BYTES; ++k) {
        int row = lists[k]->currentRow();
        if (row <= NOT_USED_ROW) continue;
        entry_.bytes[std::size_t(k)] = uint8_t(row - 1);
        ++entry_.count;
    }
}

} // namespace lpd
