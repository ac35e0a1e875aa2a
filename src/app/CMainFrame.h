// The main window: the job list with a tool bar above it and a status bar below it,
// the menus, and the tray icon that stands in for the window in icon mode.
//
// How to wire it (GUI mode):
//
//   LpdServer server(store, boxMessages);          // owns settings, rows, job table
//   CLpdDoc doc;                                    // ui/CLpdDoc.h: the title
//   ConnectDocToServer(doc, server);                // app/WindowCommands.h
//   server.Start();                                 // loads Settings and FrameSettings
//   CMainFrame frame(doc, server.Rows(), server.GetSettings(),
//                    server.GetFrameSettings(), [&] { return server.Jobs().CountJobs(); },
//                    boxMessages);
//   frame.ApplyLoadedSettings();                    // placement (clamped / fallback), bars
//   QObject::connect(&frame, &CMainFrame::saveSettingsRequested, &server,
//                    [&](bool placementNormal) { server.Save(placementNormal); });
//   CommandTable commands(frame);                  // app/CommandTable.h: commandTriggered
//   RegisterWindowCommands(commands, server, frame); // app/WindowCommands.h: the dialogs
//   scheduler tick: frame.SetTrayState(1 or 2);    // WM_TRAY_STATE
//   scheduler tick: if (frame.ConsumeTitleRefresh()) doc.UpdateTitle(online);
//     (or connect titleRefreshRequested to the scheduler's pending-refresh mark)
//   ConnectFrameToServer(server, frame);           // app/WindowCommands.h: offline reason,
//                                                   // notices of printed documents
//   first run (world 1): AskRunAsIcon(settings, &frame) (app/CRunAsIconDlg.h)
//   frame.ShowAtStart();                            // hidden at once when iconrun is 1
//
// The frame saves on close, on the tray's Exit and when the session ends: it writes
// the bar flags and (only in the normal state) the placement into FrameSettings, then
// emits saveSettingsRequested; after a close it quits the application. Every command
// reaches commandTriggered(id) except those the frame and the view handle themselves:
// About (57664), Exit (57665), tool bar and status bar (59392, 59393), tray Open (156)
// and Exit (157), Icon mode (32806), Notify of printed documents (32852). Help Topics
// (57667), Open Output Folder (32850) and Server settings (32851) go there too. A
// command is disabled until the command table registers a handler for it (which
// enables it).
#pragma once

#include <QMainWindow>
#include <functional>

#include "app/WindowPlacement.h"
#include "os/Clock.h"

class QLabel;
class QTimer;
class QToolBar;

namespace lpd {

class CLpdDoc;
class CLpdView;
class CTrayIcon;
class JobRowModel;
class MessageSink;
class TrayShell;
struct FrameSettings;
struct Settings;

// Frame command ids.
constexpr int ID_APP_EXIT = 57665;           // File "E&xit"
constexpr int ID_HELP_FINDER = 57667;        // Help "&Help Topics"
constexpr int ID_VIEW_TOOLBAR = 59392;       // View "&Toolbar" (AFX_IDW_TOOLBAR)
constexpr int ID_VIEW_STATUS_BAR = 59393;    // View "&Status Bar" (AFX_IDW_STATUS_BAR)
constexpr int ID_OPEN_OUTPUT_FOLDER = 32850; // File "&Open Output Folder"
constexpr int ID_SERVER_SETTINGS = 32851;    // Settings "&Server settings..."
constexpr int ID_NOTIFY_PRINTED = 32852;     // View "&Notify of printed documents"

// The tray pictures.
constexpr int TRAY_STATE_IDLE = 1;
constexpr int TRAY_STATE_BUSY = 2;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    // shell: the tray (the desktop's notification area when null).
    CMainFrame(CLpdDoc& doc, JobRowModel& rows, Settings& settings, FrameSettings& frame,
               std::function<int()> countJobs, MessageSink& messages, TrayShell* shell = nullptr,
               Clock& clock = SystemClock(), QWidget* parent = nullptr);
    ~CMainFrame() override;

    // After the settings are loaded: the stored placement (or the fallback) and the
    // bars' visibility. The bar flags themselves are not changed.
    void ApplyLoadedSettings();
    // Shows the window, or only the tray icon when iconrun is 1 and a tray exists.
    void ShowAtStart();
    // Writes the bar flags and, in the normal state, the placement into FrameSettings;
    // returns whether the placement was written.
    bool StoreFrameSettings();

    PlacementRecord GetPlacement() const;
    void SetPlacement(const PlacementRecord& placement);

    // The frame's commands by id; false for an unknown id.
    bool OnCommand(int id);
    QAction* Action(int id) const; // frame actions first, then the view's

    // Set by the tray's Open, taken by the scheduler's two-second tick.
    bool ConsumeTitleRefresh();
    int TrayState() const { return trayState_; }
    void SetQuitOnClose(bool quit) { quitOnClose_ = quit; }
    // What About shows (the modal About box unless replaced).
    void SetAboutHandler(std::function<void()> about) { about_ = std::move(about); }

    CLpdView* View() const { return view_; }
    CLpdDoc& Doc() const { return doc_; }
    CTrayIcon& Tray() const { return *tray_; }
    QToolBar* ToolBar() const { return toolBar_; }
    QLabel* JobsPane() const { return jobsPane_; }
    QLabel* ClockPane() const { return clockPane_; }
    // Says why the server is offline, for as long as it is.
    QLabel* OfflinePane() const { return offlinePane_; }
    // The file a click on the last notification opens; empty when none was shown.
    const QString& NotifiedFile() const { return notifiedFile_; }
    QString Caption() const;

  public slots:
    // WM_TRAY_STATE: 1 idle, 2 busy; the current state changes nothing.
    void SetTrayState(int wanted);
    void UpdatePanes();
    void OnAppAbout();
    void OnTrayOpen();
    // Why the server does not listen (empty: it listens): kept in the status bar, with the
    // whole message as its tool tip.
    void SetOfflineReason(const QString& reason, const QString& message = QString());
    // The built-in printer wrote a copy of `document` into `file`: the tray tells of it,
    // unless the setting notify_printed is 0; a click on the notice opens the file.
    void NotifyDocumentPrinted(const QString& document, const QString& file);
    // A click on the tray's notice: its file, in the desktop's viewer.
    void OpenNotifiedFile();

  signals:
    // A command for the engine (see the wiring note above).
    void commandTriggered(int id);
    // Save the settings now (FrameSettings is up to date).
    void saveSettingsRequested(bool placementNormal);
    // The tray's Open asks for the title to be set again at the next two-second tick
    // (the scheduler's pending title refresh); ConsumeTitleRefresh reads the same mark.
    void titleRefreshRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void CreateMenus();
    QAction* AddFrameAction(int id, const char* text, const char* name, const char* prompt);
    void OnBarCheck(int id);
    void UpdateCaption();
    void UpdateTrayIndicator();

    CLpdDoc& doc_;
    Settings& settings_;
    FrameSettings& frame_;
    CLpdView* view_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* jobsPane_ = nullptr;
    QLabel* clockPane_ = nullptr;
    QLabel* offlinePane_ = nullptr;
    MessageSink& messages_;
    QString notifiedFile_;
    QAction* notifyAction_ = nullptr;
    QLabel* trayIndicator_ = nullptr; // the idle/busy picture where no tray exists
    QTimer* paneTimer_ = nullptr;
    CTrayIcon* tray_ = nullptr;
    std::vector<QAction*> frameActions_;
    QAction* toolBarAction_ = nullptr;
    QAction* statusBarAction_ = nullptr;
    int trayState_ = TRAY_STATE_IDLE;
    int titleRefreshPending_ = 0;
    bool quitOnClose_ = true;
    std::function<void()> about_;
};

} // namespace lpd
