// The job list window.
#include "ui/CLpdView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "os/MessageSink.h"
#include "spool/JobRowModel.h"
#include "spool/Settings.h"

namespace lpd {

namespace {
// The classic column widths; a column starts at least this wide.
constexpr int COLUMN_WIDTHS[JobRowModel::ColumnCount] = {80, 80, 80, 160, 160, 80, 80};
// A typical entry of each column: a column also starts wide enough to show it whole
// (and its heading), so that a usual job reads in full without dragging the dividers.
// The Size column fits the longest text it shows while a job arrives.
constexpr const char* TYPICAL_CELL_TEXT[JobRowModel::ColumnCount] = {
    "invoice-2026-0042.ps", "report-lp",       "accounting", "Receiving Print",
    "Wed Sep 30 23:59:59",  "9999KB - 9999KB", "99-99"};
constexpr int COLUMN_SLACK = 8; // room between a cell's text and the next column
// While jobs stream in, every pass of the event loop would redraw the list (rows come
// and go, sizes count up), and a redraw of a full list costs milliseconds of the one
// thread that also serves the connections. The list is redrawn at most this often;
// a change after a quiet moment shows at once.
constexpr int MIN_REPAINT_INTERVAL_MS = 40;
// The names a screen reader announces for the list and its context menu.
constexpr const char* JOB_LIST_NAME = "Print jobs";
constexpr const char* JOB_MENU_TITLE = "Job";
constexpr const char* RIGHT_CLICK_HINT =
    "Right-click on the document name to get the context menu displayed.";
} // namespace

const std::vector<ViewCommand>& ViewCommands() {
    static const std::vector<ViewCommand> commands = {
        {ID_STOP_ALL, "File", "Stop &All", "ID_STOP_ALL", "Stop all print jobs\nPause all print"},
        {ID_PAUSE_START, "File", "&Pause Printing...", "ID_PAUSE_PRINTING",
         "Printer queue control function\nPause/Start print"},
        {ID_PAUSE_START, "File", "&Start Printing...", "ID_START_PRINTING",
         "Printer queue control function\nPause/Start print"},
        {ID_VIEW_DATA_FILE, "Edit", "&View data file...", "ID_VIEW_DATA_FILE",
         "View data in a local editor"},
        {ID_VIEW_CONTROL_FILE, "Edit", "V&iew control file...", "ID_VIEW_CONTROL_FILE",
         "View control data in a local editor"},
        {ID_DELETE_PRINT_JOB, "Edit", "&Delete print job", "ID_DELETE_PRINT_JOB",
         "Remove a print job"},
        {ID_ICON_MODE, "View", "&Icon mode", "ID_ICON_MODE",
         "Select if LPD should start as an icon in the tray"},
        {ID_QUEUE_SETUP, "Settings", "&Printer Queue Setup...", "ID_QUEUE_SETUP",
         "Work with Printer Queues\nConfigure"},
        {ID_FILES_DIRECTORIES, "Settings", "&Files and Directories...", "ID_FILES_DIRECTORIES",
         "Spool directory"},
        {ID_LOG_TRAFFIC, "Settings", "L&og traffic...", "ID_LOG_TRAFFIC",
         "Log all data to a log file"},
        {ID_EBCDIC_TRANSLATION, "Settings", "&EBCDIC Translation...", "ID_EBCDIC_TRANSLATION",
         "Change the EBCDIC to ASCII translation"},
        {ID_CTX_DELETE_JOB, "context", "&Delete Job", "ID_CTX_DELETE_JOB", nullptr},
        {ID_CTX_PAUSE_QUEUE, "context", "&Pause queue", "ID_CTX_PAUSE_QUEUE", nullptr},
        {ID_CTX_RESTART_QUEUE, "context", "&Restart queue", "ID_CTX_RESTART_QUEUE", nullptr},
        {ID_CTX_PROPERTIES, "context", "Pr&operties...", "ID_CTX_PROPERTIES", nullptr},
        {ID_CTX_VIEW_DATA, "context", "&View data file...", "ID_CTX_VIEW_DATA",
         "Display print job data in the notepad application\nView"},
        {ID_CTX_VIEW_CONTROL, "context", "V&iew control file...", "ID_CTX_VIEW_CONTROL",
         "Display control file information\nview"},
    };
    return commands;
}

CLpdView::CLpdView(JobRowModel& rows, Settings& settings, std::function<int()> countJobs,
                   MessageSink& messages, Clock& clock, QWidget* parent)
    : QTableView(parent), rows_(rows), settings_(settings), countJobs_(std::move(countJobs)),
      messages_(messages), clock_(clock) {
    setObjectName(QStringLiteral("CLpdView"));
    setAccessibleName(QString::fromLatin1(JOB_LIST_NAME));
    setModel(&rows_);
    setItemDelegate(new JobIconDelegate(this));
    // Report style: one line per job, whole rows selected, no grid.
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setIconSize(QSize(16, 16));
    setSortingEnabled(false); // a heading click sorts once; no lasting order
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < JobRowModel::ColumnCount; ++c)
        setColumnWidth(c, InitialColumnWidth(c));
    connect(header, &QHeaderView::sectionClicked, this, &CLpdView::OnHeaderClicked);
    repaintTimer_ = new QTimer(this);
    repaintTimer_->setSingleShot(true);
    connect(repaintTimer_, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
    connect(&rows_, &QAbstractItemModel::rowsInserted, this, &CLpdView::ThrottleRepaint);
    connect(&rows_, &QAbstractItemModel::rowsRemoved, this, &CLpdView::ThrottleRepaint);
    connect(&rows_, &QAbstractItemModel::dataChanged, this, &CLpdView::ThrottleRepaint);
    connect(&rows_, &QAbstractItemModel::layoutChanged, this, &CLpdView::ThrottleRepaint);
    connect(&rows_, &QAbstractItemModel::modelReset, this, &CLpdView::ThrottleRepaint);
    CreateActions();
}

CLpdView::~CLpdView() = default;

void CLpdView::CreateActions() {
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("jobContextMenu"));
    contextMenu_->setTitle(QString::fromLatin1(JOB_MENU_TITLE));
    contextMenu_->setAccessibleName(QString::fromLatin1(JOB_MENU_TITLE));
    for (const ViewCommand& c : ViewCommands()) {
        auto* a = new QAction(QString::fromLatin1(c.text), this);
        a->setObjectName(QString::fromLatin1(c.name));
        a->setData(c.id);
        if (c.prompt) {
            QStringList parts = QString::fromLatin1(c.prompt).split(QLatin1Char('\n'));
            a->setStatusTip(parts.value(0));
            if (parts.size() > 1) a->setToolTip(parts.value(1));
        }
        a->setProperty("menu", QString::fromLatin1(c.menu));
        const int id = c.id;
        if (id == ID_ICON_MODE) {
            a->setCheckable(true);
            a->setChecked(settings_.iconrun == 1);
        } else {
            a->setEnabled(false); // their dialogs are not there yet
        }
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        if (qstrcmp(c.menu, "context") == 0) contextMenu_->addAction(a);
        actions_.push_back(a);
        byId_[id].push_back(a);
    }
}

QAction* CLpdView::Action(int id, const char* menu) const {
    auto it = byId_.find(id);
    if (it == byId_.end()) return nullptr;
    for (QAction* a : it->second)
        if (!menu || a->property("menu").toString() == QLatin1String(menu)) return a;
    return nullptr;
}

QAction* CLpdView::ActionByName(const QString& name) const {
    for (QAction* a : actions_)
        if (a->objectName() == name) return a;
    return nullptr;
}

std::vector<QAction*> CLpdView::MenuActions(const char* menu) const {
    std::vector<QAction*> out;
    for (QAction* a : actions_)
        if (a->property("menu").toString() == QLatin1String(menu)) out.push_back(a);
    return out;
}

void CLpdView::SetCommandEnabled(int id, bool enabled) {
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    for (QAction* a : it->second)
        a->setEnabled(enabled);
}

bool CLpdView::OnCommand(int id) {
    if (byId_.find(id) == byId_.end()) return false;
    if (id == ID_ICON_MODE) {
        settings_.iconrun = settings_.iconrun == 1 ? 0 : 1;
        for (QAction* a : byId_[id])
            a->setChecked(settings_.iconrun == 1);
        return true;
    }
    emit commandTriggered(id);
    return true;
}

int CLpdView::InitialColumnWidth(int column) const {
    if (column < 0 || column >= JobRowModel::ColumnCount) return 0;
    // The width a cell needs for the typical text, as the delegate lays it out
    // (margins, and the job picture in column 0).
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QString::fromLatin1(TYPICAL_CELL_TEXT[column]);
    if (column == JobRowModel::Document) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = QSize(16, 16);
    }
    int cell = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width();
    int heading = horizontalHeader()->sectionSizeHint(column);
    return std::max({COLUMN_WIDTHS[column], cell + COLUMN_SLACK, heading});
}

void CLpdView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    sinceLastPaint_.start();
}

void CLpdView::ThrottleRepaint() {
    if (!sinceLastPaint_.isValid() || !isVisible()) return;
    const qint64 elapsed = sinceLastPaint_.elapsed();
    if (updatesEnabled() && elapsed >= MIN_REPAINT_INTERVAL_MS) return; // drawn at once
    // Updates stay off until the interval is over; turning them on redraws the list.
    if (updatesEnabled()) setUpdatesEnabled(false);
    if (!repaintTimer_->isActive())
        repaintTimer_->start(int(std::max<qint64>(0, MIN_REPAINT_INTERVAL_MS - elapsed)));
}

void CLpdView::OnHeaderClicked(int section) {
    rows_.sort(section, Qt::AscendingOrder);
}

void CLpdView::RefreshAll() {
    rows_.RefreshAll();
    viewport()->update();
}

QString CLpdView::JobCountText() const {
    return QStringLiteral("%1 jobs in queue").arg(countJobs_ ? countJobs_() : 0);
}

QString CLpdView::ClockText() const {
    LocalTimeMs t = clock_.LocalTimeOfDay();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d", t.hour, t.minute, t.second);
    return QString::fromLatin1(buf);
}

const void* CLpdView::RowAtLastContextPoint() const {
    QModelIndex index = indexAt(viewport()->mapFromGlobal(lastContextPoint_));
    if (!index.isValid()) return nullptr;
    return rows_.RowAt(index.row());
}

void CLpdView::contextMenuEvent(QContextMenuEvent* event) {
    QPoint global = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The context-menu key and Shift+F10 have no pointer position: they act on
        // the current row (the first selected one when there is no current row), and
        // without one the point lies outside the list.
        QModelIndex current = currentIndex();
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (!current.isValid() && !selected.isEmpty()) current = selected.first();
        global = current.isValid() ? viewport()->mapToGlobal(visualRect(current).center())
                                   : mapToGlobal(QPoint(-1, -1));
    }
    lastContextPoint_ = global;
    const QPoint local = viewport()->mapFromGlobal(global);
    if (!viewport()->rect().contains(local)) {
        QTableView::contextMenuEvent(event);
        return;
    }
    if (!indexAt(local).isValid()) {
        messages_.Show(0, RIGHT_CLICK_HINT, MessageButtons::Ok, MessageIcon::Information);
        QTableView::contextMenuEvent(event);
        return;
    }
    emit contextMenuOpening(global);
    contextMenu_->popup(global);
    event->accept();
}

void CLpdView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint(), event->modifiers());
        contextMenuEvent(&menu);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

JobIconDelegate::JobIconDelegate(QObject* parent)
    : QStyledItemDelegate(parent), jobIcon_(QStringLiteral(":/icons/job.svg")) {}

void JobIconDelegate::initStyleOption(QStyleOptionViewItem* option,
                                      const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Whole rows are selected, so no single cell draws a focus frame.
    option->state &= ~QStyle::State_HasFocus;
    if (index.column() != 0) return;
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = jobIcon_;
    option->decorationSize = QSize(16, 16);
}

} // namespace lpd
