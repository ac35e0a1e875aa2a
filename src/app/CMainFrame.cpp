// The main window.
#include "app/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "app/CAboutDlg.h"
#include "app/CTrayIcon.h"
#include "server/SettingsStore.h"
#include "spool/Settings.h"
#include "ui/CLpdDoc.h"
#include "ui/CLpdView.h"
#include "ui/ProgramStart.h"

namespace lpd {

namespace {
constexpr int PANE_REFRESH_MS = 250; // the panes follow the clock within a quarter second
constexpr int MIN_WIDTH = 200;       // a restored window is never smaller than this
constexpr int MIN_HEIGHT = 120;
const QString APP_TITLE = QStringLiteral("Varnix LPD");

QSize ScreenSize() {
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->size();
    return {1024, 768};
}
} // namespace

CMainFrame::CMainFrame(CLpdDoc& doc, JobRowModel& rows, Settings& settings, FrameSettings& frame,
                       std::function<int()> countJobs, MessageSink& messages, TrayShell* shell,
                       Clock& clock, QWidget* parent)
    : QMainWindow(parent), doc_(doc), settings_(settings), frame_(frame), messages_(messages) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/lpd.svg")));
    // The frame ends the program itself; a hidden frame must not end it when some
    // other window (the About box opened from the tray) closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // Like a window created at the system's default place: most of the screen, near
    // the top-left corner. The placement fallback starts from here.
    QSize screen = ScreenSize();
    setGeometry(26, 26, screen.width() * 3 / 4, screen.height() * 3 / 4);

    view_ = new CLpdView(rows, settings_, std::move(countJobs), messages, clock, this);
    setCentralWidget(view_);
    // Wider where the screen allows, so that every column shows at its starting width
    // (on a 1024-pixel screen three quarters would hide the last column).
    int columns = 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < view_->model()->columnCount(); ++c)
        columns += view_->columnWidth(c);
    resize(std::max(width(), std::min(columns, screen.width() - 2 * x())), height());
    connect(view_, &CLpdView::commandTriggered, this, &CMainFrame::commandTriggered);
    connect(&doc_, &CLpdDoc::refreshRequested, view_, &CLpdView::RefreshAll);
    connect(&doc_, &CLpdDoc::titleChanged, this, &CMainFrame::UpdateCaption);

    CreateMenus();

    // Tool bar 128: Stop All | Pause/Start | Queue Setup | About.
    toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("toolBar"));
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
    toolBar_->setMovable(true);
    toolBar_->setFloatable(true);
    toolBar_->toggleViewAction()->setVisible(false); // only View "&Toolbar" flips it
    struct Button {
        int id;
        const char* icon;
    } buttons[] = {{ID_STOP_ALL, "stop-all"},
                   {ID_PAUSE_START, "pause-start"},
                   {ID_QUEUE_SETUP, "queue-setup"},
                   {ID_APP_ABOUT, "about"}};
    bool first = true;
    for (const Button& b : buttons) {
        QAction* a = Action(b.id);
        a->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(b.icon))));
        if (!first) toolBar_->addSeparator();
        toolBar_->addAction(a);
        first = false;
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    // The bar's extension button (shown when the bar is too short for its buttons) is a
    // check box to screen readers, and Qt gives it no name.
    if (auto* more = toolBar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setAccessibleName(QStringLiteral("More tool bar buttons"));
        more->setToolTip(more->accessibleName());
    }
    setContextMenuPolicy(Qt::NoContextMenu); // no bar menu on the docking area

    // Status bar: message pane (the prompts), job count 142, clock 143.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    trayIndicator_ = new QLabel(bar);
    trayIndicator_->setObjectName(QStringLiteral("trayIndicator"));
    trayIndicator_->setToolTip(APP_TITLE);
    jobsPane_ = new QLabel(bar);
    jobsPane_->setObjectName(QStringLiteral("jobsPane"));
    clockPane_ = new QLabel(bar);
    clockPane_->setObjectName(QStringLiteral("clockPane"));
    // A permanent pane: the message pane's event lines come and go, the reason stays.
    offlinePane_ = new QLabel(bar);
    offlinePane_->setObjectName(QStringLiteral("offlinePane"));
    offlinePane_->setVisible(false);
    const QFontMetrics fm(bar->font());
    jobsPane_->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("000 jobs in queue")) + 8);
    clockPane_->setMinimumWidth(fm.horizontalAdvance(QStringLiteral("00:00:00")) + 8);
    jobsPane_->setAlignment(Qt::AlignCenter);
    clockPane_->setAlignment(Qt::AlignCenter);
    bar->addPermanentWidget(offlinePane_);
    bar->addPermanentWidget(trayIndicator_);
    bar->addPermanentWidget(jobsPane_);
    bar->addPermanentWidget(clockPane_);
    paneTimer_ = new QTimer(this);
    connect(paneTimer_, &QTimer::timeout, this, &CMainFrame::UpdatePanes);
    paneTimer_->start(PANE_REFRESH_MS);
    UpdatePanes();

    // The tray icon, idle.
    tray_ = new CTrayIcon(IDR_TRAYICON, shell, this);
    tray_->SetCallbackWindow(this);
    connect(tray_, &CTrayIcon::commandTriggered, this, [this](int id) { OnCommand(id); });
    connect(tray_, &CTrayIcon::messageClicked, this, &CMainFrame::OpenNotifiedFile);
    trayState_ = TRAY_STATE_IDLE;
    tray_->ChangeIcon(IDI_TRAY_IDLE);
    UpdateTrayIndicator();

    // Log-off or shut-down: save as at a close.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { emit saveSettingsRequested(StoreFrameSettings()); });

    about_ = [this] { ShowAboutBox(this); };
    UpdateCaption();
}

CMainFrame::~CMainFrame() = default;

QAction* CMainFrame::AddFrameAction(int id, const char* text, const char* name,
                                    const char* prompt) {
    auto* a = new QAction(QString::fromLatin1(text), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setData(id);
    QStringList parts = QString::fromLatin1(prompt).split(QLatin1Char('\n'));
    a->setStatusTip(parts.value(0));
    if (parts.size() > 1) a->setToolTip(parts.value(1));
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    frameActions_.push_back(a);
    return a;
}

void CMainFrame::CreateMenus() {
    QMenuBar* bar = menuBar();
    auto addViewActions = [this](QMenu* m, const char* menu) {
        for (QAction* a : view_->MenuActions(menu))
            m->addAction(a);
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    addViewActions(file, "File");
    QAction* output =
        AddFrameAction(ID_OPEN_OUTPUT_FOLDER, "&Open Output Folder", "ID_OPEN_OUTPUT_FOLDER",
                       "Open the folder where the built-in printer LPD PDF Output "
                       "writes its documents\nOutput Folder");
    output->setEnabled(false); // until the command table registers it
    file->addAction(output);
    file->addSeparator();
    file->addAction(
        AddFrameAction(ID_APP_EXIT, "E&xit", "ID_APP_EXIT", "Quit the application\nExit"));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    addViewActions(edit, "Edit");

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    toolBarAction_ = AddFrameAction(ID_VIEW_TOOLBAR, "&Toolbar", "ID_VIEW_TOOLBAR",
                                    "Show or hide the toolbar\nToggle ToolBar");
    statusBarAction_ = AddFrameAction(ID_VIEW_STATUS_BAR, "&Status Bar", "ID_VIEW_STATUS_BAR",
                                      "Show or hide the status bar\nToggle StatusBar");
    toolBarAction_->setCheckable(true);
    statusBarAction_->setCheckable(true);
    view->addAction(toolBarAction_);
    view->addAction(statusBarAction_);
    addViewActions(view, "View");
    notifyAction_ =
        AddFrameAction(ID_NOTIFY_PRINTED, "&Notify of printed documents", "ID_NOTIFY_PRINTED",
                       "Tell in the tray of each document the built-in printer "
                       "writes\nNotify");
    notifyAction_->setCheckable(true);
    notifyAction_->setChecked(settings_.notify_printed != 0);
    view->addAction(notifyAction_);
    // The check marks follow the bars and the settings.
    connect(view, &QMenu::aboutToShow, this, [this] {
        toolBarAction_->setChecked(!toolBar_->isHidden());
        statusBarAction_->setChecked(!statusBar()->isHidden());
        view_->Action(ID_ICON_MODE)->setChecked(settings_.iconrun == 1);
        notifyAction_->setChecked(settings_.notify_printed != 0);
    });

    QMenu* set = bar->addMenu(QStringLiteral("&Settings"));
    addViewActions(set, "Settings");
    QAction* server =
        AddFrameAction(ID_SERVER_SETTINGS, "&Server settings...", "ID_SERVER_SETTINGS",
                       "Port, listening address, allowed hosts, idle time-out and "
                       "output folder\nServer settings");
    server->setEnabled(false); // until the command table registers it
    set->addAction(server);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    QAction* topics = AddFrameAction(ID_HELP_FINDER, "&Help Topics", "ID_HELP_FINDER",
                                     "List Help topics\nHelp Topics");
    topics->setEnabled(false); // until the command table registers it
    help->addAction(topics);
    help->addSeparator();
    help->addAction(AddFrameAction(ID_APP_ABOUT, "&About Varnix W32 LPD...", "ID_APP_ABOUT",
                                   "Display program information, version number and "
                                   "copyright\nAbout"));
}

QAction* CMainFrame::Action(int id) const {
    for (QAction* a : frameActions_)
        if (a->data().toInt() == id) return a;
    return view_->Action(id);
}

bool CMainFrame::OnCommand(int id) {
    switch (id) {
    case ID_APP_ABOUT:
        OnAppAbout();
        return true;
    case ID_APP_EXIT:
    case ID_TRAY_EXIT:
        close(); // saves the settings and ends the program
        return true;
    case ID_TRAY_OPEN:
        OnTrayOpen();
        return true;
    case ID_VIEW_TOOLBAR:
    case ID_VIEW_STATUS_BAR:
        OnBarCheck(id);
        return true;
    case ID_HELP_FINDER:
    case ID_OPEN_OUTPUT_FOLDER:
    case ID_SERVER_SETTINGS:
        emit commandTriggered(id);
        return true;
    case ID_NOTIFY_PRINTED:
        settings_.notify_printed = settings_.notify_printed ? 0 : 1;
        notifyAction_->setChecked(settings_.notify_printed != 0);
        return true;
    default:
        return view_->OnCommand(id);
    }
}

void CMainFrame::OnBarCheck(int id) {
    if (id == ID_VIEW_TOOLBAR) {
        frame_.knap_bar = frame_.knap_bar ? 0 : 1;
        toolBar_->setVisible(toolBar_->isHidden());
        toolBarAction_->setChecked(!toolBar_->isHidden());
    } else {
        frame_.status_bar = frame_.status_bar ? 0 : 1;
        statusBar()->setVisible(statusBar()->isHidden());
        statusBarAction_->setChecked(!statusBar()->isHidden());
    }
}

void CMainFrame::OnAppAbout() {
    if (about_) about_();
}

void CMainFrame::OnTrayOpen() {
    titleRefreshPending_ = 1;
    emit titleRefreshRequested();
    showNormal();
    raise();
    activateWindow();
}

bool CMainFrame::ConsumeTitleRefresh() {
    bool pending = titleRefreshPending_ != 0;
    titleRefreshPending_ = 0;
    return pending;
}

void CMainFrame::SetTrayState(int wanted) {
    if (wanted == trayState_) return;
    trayState_ = wanted;
    tray_->ChangeIcon(wanted == TRAY_STATE_IDLE ? IDI_TRAY_IDLE : IDI_TRAY_BUSY);
    UpdateTrayIndicator();
}

void CMainFrame::UpdateTrayIndicator() {
    // Where the desktop has no tray, the status bar shows the idle/busy picture.
    bool noTray = !tray_->Available();
    trayIndicator_->setVisible(noTray);
    if (noTray) {
        QIcon icon =
            CTrayIcon::LoadIcon(trayState_ == TRAY_STATE_IDLE ? IDI_TRAY_IDLE : IDI_TRAY_BUSY);
        trayIndicator_->setPixmap(icon.pixmap(16, 16));
    }
}

void CMainFrame::SetOfflineReason(const QString& reason, const QString& message) {
    offlinePane_->setText(reason);
    offlinePane_->setToolTip(message.isEmpty() ? reason : message);
    offlinePane_->setVisible(!reason.isEmpty());
}

void CMainFrame::NotifyDocumentPrinted(const QString& document, const QString& file) {
    if (settings_.notify_printed == 0) return;
    const QString title = QStringLiteral("Printed: ") + document;
    const QString text = file + QStringLiteral("\nClick to open it.");
    if (tray_->ShowMessage(title, text)) notifiedFile_ = file;
}

void CMainFrame::OpenNotifiedFile() {
    if (!notifiedFile_.isEmpty()) OpenWithDesktop(notifiedFile_, messages_);
}

void CMainFrame::UpdatePanes() {
    jobsPane_->setText(view_->JobCountText());
    clockPane_->setText(view_->ClockText());
}

QString CMainFrame::Caption() const {
    return doc_.Title() + QStringLiteral(" - ") + APP_TITLE;
}

void CMainFrame::UpdateCaption() {
    setWindowTitle(Caption());
}

PlacementRecord CMainFrame::GetPlacement() const {
    PlacementRecord p;
    if (isHidden())
        p.showCmd = SHOW_HIDDEN;
    else if (isMinimized())
        p.showCmd = SHOW_MINIMIZED;
    else if (isMaximized() || isFullScreen())
        p.showCmd = SHOW_MAXIMIZED;
    else
        p.showCmd = SHOW_NORMAL;
    QRect r = normalGeometry();
    if (!r.isValid()) r = geometry();
    p.left = r.x();
    p.top = r.y();
    p.right = r.x() + r.width();
    p.bottom = r.y() + r.height();
    return p;
}

void CMainFrame::SetPlacement(const PlacementRecord& p) {
    // A rectangle the rules turned inside out (a short window moved down to 100)
    // still gives a usable window.
    int w = std::max(p.right - p.left, MIN_WIDTH);
    int h = std::max(p.bottom - p.top, MIN_HEIGHT);
    setGeometry(p.left, p.top, w, h);
    if (p.showCmd == SHOW_MAXIMIZED) setWindowState(windowState() | Qt::WindowMaximized);
}

void CMainFrame::ApplyLoadedSettings() {
    StoredPlacement stored = {frame_.flags, frame_.showCmd, frame_.x1,
                              frame_.y1,    frame_.x2,      frame_.y2};
    PlacementRecord current = GetPlacement();
    current.showCmd = SHOW_NORMAL;
    QSize screen = ScreenSize();
    int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
    if (icon <= 0) icon = 32;
    SetPlacement(LoadPlacement(stored, current, screen.width(), screen.height(), icon, icon));
    statusBar()->setVisible(frame_.status_bar != 0);
    toolBar_->setVisible(frame_.knap_bar != 0);
    toolBarAction_->setChecked(frame_.knap_bar != 0);
    statusBarAction_->setChecked(frame_.status_bar != 0);
    view_->Action(ID_ICON_MODE)->setChecked(settings_.iconrun == 1);
}

void CMainFrame::ShowAtStart() {
    if (settings_.iconrun == 1 && tray_->Available() && tray_->Shown()) return; // tray only
    show();
}

bool CMainFrame::StoreFrameSettings() {
    StoredPlacement out{};
    if (!PlacementToSave(GetPlacement(), &out)) return false;
    frame_.flags = out[0];
    frame_.showCmd = out[1];
    frame_.x1 = out[2];
    frame_.y1 = out[3];
    frame_.x2 = out[4];
    frame_.y2 = out[5];
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    emit saveSettingsRequested(StoreFrameSettings());
    event->accept();
    QMainWindow::closeEvent(event);
    if (quitOnClose_) QCoreApplication::quit();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // In icon mode a minimised window leaves the task bar; the tray brings it back.
    // Without a tray it stays minimised, so it can always be found again.
    if (isMinimized() && settings_.iconrun == 1 && tray_->Available() && tray_->Shown())
        QTimer::singleShot(0, this, [this] {
            if (isMinimized()) hide();
        });
}

} // namespace lpd
