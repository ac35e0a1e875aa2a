// "Printer Queue Control".
#include "ui/CQueueControlDlg.h"

#include <algorithm>

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "os/MessageSink.h"
#include "spool/QueueStatus.h"
#include "spool/Settings.h"
#include "ui/CHelpWindow.h"
#include "ui/DialogSupport.h"
#include "ui/JobCommands.h"
#include "ui_CQueueControlDlg.h"

namespace lpd {

// Shows the queues with their states and sets one or all of them to Paused or Online. An entry's
// text carries both name and state: it is built from the two, cut apart again at the suffix
// separator to find the queue, and drawn by the delegate in two columns. The four state buttons
// all end in SetEntryState, which changes the queue table, writes the status file and replaces the
// entry. Building, lookup and drawing share the suffix format, so it must change in all of them
// together.
const char* const MSG_SELECT_QUEUE_TO_PAUSE = "First select a queue to pause.";
const char* const MSG_SELECT_QUEUE_TO_START = "First select a queue to start.";

namespace {
// Each text of StateSuffix must begin with exactly these four characters. Otherwise EntryName
// returns the whole text, and SetEntryState looks up a name with the state still in it.
constexpr const char* SUFFIX_SEPARATOR = " \t- ";
constexpr int MAX_ENTRY_TEXT = 200; // a longer entry is left alone
constexpr int SUFFIX_GAP = 16;      // room between the longest name and the state column
constexpr int TEXT_PADDING = 4;     // room before a name and above and below an entry

// A state other than Online and Paused is shown as Error, so a new QueueState value appears as an
// error until it gets a case here.
const char* StateSuffix(QueueState state) {
    switch (state) {
    case QueueState::Online:
        return " \t- Online";
    case QueueState::Paused:
        return " \t- Paused";
    default:
        return " \t- Error";
    }
}

// The queue name of an entry: the text before its suffix.
QString EntryName(const QString& text) {
    // The last separator is the one StateSuffix added, so a name that contains one itself stays
    // whole. "lp1 \t- Paused" is cut at 3 and gives "lp1".
    int cut = text.lastIndexOf(QLatin1String(SUFFIX_SEPARATOR));
    return cut < 0 ? text : text.left(cut);
}
} // namespace

QString QueueControlEntryText(const std::string& name, QueueState state) {
    return QString::fromStdString(name) + QLatin1String(StateSuffix(state));
}

CQueueControlDlg::CQueueControlDlg(QueueTable& queues, Settings& settings, MessageSink& messages,
                                   QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CQueueControlDlg>()), queues_(queues),
      settings_(settings), messages_(messages) {
    ui_->setupUi(this);
    // setItemDelegate takes no ownership; the delegate is freed with the list because its
    // constructor makes the list its parent.
    ui_->queueList->setItemDelegate(new QueueEntryDelegate(ui_->queueList));
    // Every queue that has a name, gaps in the table included; the list sorts them.
    for (int i = 0; i < MAX_QUEUES; ++i) {
        const QueueTable::Entry& e = queues_.At(i);
        if (!e.name.empty()) ui_->queueList->addItem(QueueControlEntryText(e.name, e.state));
    }
    connect(ui_->pauseQueueButton, &QPushButton::clicked, this, &CQueueControlDlg::OnPauseQueue);
    connect(ui_->startQueueButton, &QPushButton::clicked, this, &CQueueControlDlg::OnStartQueue);
    connect(ui_->pauseAllButton, &QPushButton::clicked, this, &CQueueControlDlg::OnPauseAll);
    connect(ui_->startAllButton, &QPushButton::clicked, this, &CQueueControlDlg::OnStartAll);
    connect(ui_->helpButton, &QPushButton::clicked, this, &CQueueControlDlg::OnHelp);
    connect(ui_->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    FinishDialog(*this);
}

CQueueControlDlg::~CQueueControlDlg() = default;

QListWidget* CQueueControlDlg::List() const {
    return ui_->queueList;
}

// The name is recovered from the entry's text, since the list keeps no index into the table. The
// checks come before the first change, so a false return leaves table, status file and list as
// they were.
bool CQueueControlDlg::SetEntryState(int position, QueueState state) {
    QListWidget* list = ui_->queueList;
    QListWidgetItem* item = list->item(position);
    if (!item || item->text().size() > MAX_ENTRY_TEXT) return false;
    // The queue of exactly the entry's name (a name that only begins with it is
    // another queue).
    int q = FindQueueEntry(queues_, EntryName(item->text()).toStdString());
    if (q < 0) return false;
    QueueTable::Entry& entry = queues_.At(q);
    entry.state = state;
    WriteQueueStatus(settings_.spooldir, entry.name, state);
    // Read before the old item is deleted; its replacement starts unselected.
    const bool wasSelected = item->isSelected();
    // takeItem only detaches the item and hands over its ownership, so it has to be deleted here.
    delete list->takeItem(position);
    auto* replaced = new QListWidgetItem(QueueControlEntryText(entry.name, state));
    list->addItem(replaced);
    // Keeps the queue selected, so the next Pause or Start acts on it without a new click.
    if (wasSelected) list->setCurrentItem(replaced);
    return true;
}

void CQueueControlDlg::SetSelectedState(QueueState state, const char* noSelection) {
    QListWidget* list = ui_->queueList;
    QList<QListWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        messages_.Show(0, noSelection, MessageButtons::Ok);
        return;
    }
    // Only the first selected entry is changed.
    SetEntryState(list->row(selected.front()), state);
}

void CQueueControlDlg::SetAllStates(QueueState state) {
    // The count is read again after each step; a replaced entry keeps its name, so the
    // sorted list puts it back at the same position.
    for (int i = 0; i < ui_->queueList->count(); ++i)
        SetEntryState(i, state);
}

void CQueueControlDlg::OnPauseQueue() {
    SetSelectedState(QueueState::Paused, MSG_SELECT_QUEUE_TO_PAUSE);
}
void CQueueControlDlg::OnStartQueue() {
    SetSelectedState(QueueState::Online, MSG_SELECT_QUEUE_TO_START);
}
void CQueueControlDlg::OnPauseAll() {
    SetAllStates(QueueState::Paused);
}
void CQueueControlDlg::OnStartAll() {
    SetAllStates(QueueState::Online);
}
void CQueueControlDlg::OnHelp() {
    ShowHelp(HELP_QUEUE_CONTROL, this);
}

QueueEntryDelegate::QueueEntryDelegate(QListWidget* list)
    : QStyledItemDelegate(list), list_(list) {}

// Measured over the whole list and not just the painted row, so the states of all rows start at
// the same x. A widest name of 100 pixels gives a column of 116; an empty list gives 16.
int QueueEntryDelegate::NameColumnWidth(const QFontMetrics& metrics) const {
    int widest = 0;
    for (int i = 0; i < list_->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(EntryName(list_->item(i)->text())));
    return widest + SUFFIX_GAP;
}

// The style draws the item with its text removed, which leaves background and selection to it;
// name and state are then drawn on top separately.
void QueueEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    int cut = text.lastIndexOf(QLatin1String(SUFFIX_SEPARATOR));
    const QString name = cut < 0 ? text : text.left(cut);
    const QString state = cut < 0 ? QString() : text.mid(cut + 2); // from the dash on
    QRect r = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget)
                  .adjusted(TEXT_PADDING, 0, 0, 0);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                         : QPalette::Text));
    const int column = NameColumnWidth(opt.fontMetrics);
    // The right edge is moved so that the rectangle is exactly one column wide. With a widest name
    // of 100 the column is 116 and names are elided beyond 108, which leaves at least 8 pixels
    // before the state.
    painter->drawText(r.adjusted(0, 0, -(r.width() - column), 0), Qt::AlignLeft | Qt::AlignVCenter,
                      opt.fontMetrics.elidedText(name, Qt::ElideRight, column - SUFFIX_GAP / 2));
    painter->drawText(r.adjusted(column, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, state);
    painter->restore();
}

QSize QueueEntryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QFontMetrics metrics(option.font);
    // Must cover what paint draws: padding, name column and state text. A column of 116 gives 4 +
    // 116 + the width of "- Online" + 16.
    size.setWidth(TEXT_PADDING + NameColumnWidth(metrics) +
                  metrics.horizontalAdvance(QStringLiteral("- Online")) + SUFFIX_GAP);
    size.setHeight(size.height() + TEXT_PADDING);
    return size;
}

} // namespace lpd
