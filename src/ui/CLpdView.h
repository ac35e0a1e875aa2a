// The job list window: a report-style table on the job row model, the job context
// menu, the two status-bar texts (job count and clock) and the commands of the main
// menu, each a QAction that carries its command id (QAction::data).
//
// Commands are routed by id: every action's trigger ends in commandTriggered(id),
// which the engine connects to; "&Icon mode" (ID_ICON_MODE) is handled here.
// Commands whose dialogs do not exist yet are present and disabled;
// SetCommandEnabled turns them on.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QPoint>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>
#include <map>
#include <vector>

#include "os/Clock.h"

class QAction;
class QMenu;
class QTimer;

namespace lpd {

class JobRowModel;
class MessageSink;
struct Settings;

// Command ids of the job list window (menu and context menu).
constexpr int ID_STOP_ALL = 32787;           // File "Stop &All"
constexpr int ID_PAUSE_START = 32781;        // File "&Pause Printing..." / "&Start Printing..."
constexpr int ID_VIEW_DATA_FILE = 32792;     // Edit "&View data file..."
constexpr int ID_VIEW_CONTROL_FILE = 32793;  // Edit "V&iew control file..."
constexpr int ID_DELETE_PRINT_JOB = 32804;   // Edit "&Delete print job"
constexpr int ID_ICON_MODE = 32806;          // View "&Icon mode"
constexpr int ID_QUEUE_SETUP = 1071;         // Settings "&Printer Queue Setup..."
constexpr int ID_FILES_DIRECTORIES = 32778;  // Settings "&Files and Directories..."
constexpr int ID_LOG_TRAFFIC = 32777;        // Settings "L&og traffic..."
constexpr int ID_EBCDIC_TRANSLATION = 32797; // Settings "&EBCDIC Translation..."
constexpr int ID_CTX_DELETE_JOB = 140;       // context "&Delete Job"
constexpr int ID_CTX_PAUSE_QUEUE = 32775;    // context "&Pause queue"
constexpr int ID_CTX_RESTART_QUEUE = 32783;  // context "&Restart queue"
constexpr int ID_CTX_PROPERTIES = 32786;     // context "Pr&operties..."
constexpr int ID_CTX_VIEW_DATA = 32789;      // context "&View data file..."
constexpr int ID_CTX_VIEW_CONTROL = 32790;   // context "V&iew control file..."

// Status-bar panes the view fills.
constexpr int ID_INDICATOR_JOBS = 142;  // "%d jobs in queue"
constexpr int ID_INDICATOR_CLOCK = 143; // "hh:mm:ss"

// A menu entry of the job list window.
struct ViewCommand {
    int id;
    const char* menu; // "File", "Edit", "View", "Settings" or "context"
    const char* text;
    const char* name;   // the action's object name
    const char* prompt; // status-bar prompt, then "\n" and the tool tip; null for none
};
const std::vector<ViewCommand>& ViewCommands();

class CLpdView : public QTableView {
    Q_OBJECT
  public:
    // countJobs: the number of job slots in use (not rows). messages: where the
    // information box goes.
    CLpdView(JobRowModel& rows, Settings& settings, std::function<int()> countJobs,
             MessageSink& messages, Clock& clock = SystemClock(), QWidget* parent = nullptr);
    ~CLpdView() override;

    // The action of a menu entry (menu = "context" for the job context menu); for
    // ID_PAUSE_START the File menu has two, told apart by their object names.
    QAction* Action(int id, const char* menu = nullptr) const;
    QAction* ActionByName(const QString& name) const;
    const std::vector<QAction*>& Actions() const { return actions_; }
    std::vector<QAction*> MenuActions(const char* menu) const;
    void SetCommandEnabled(int id, bool enabled);
    QMenu* ContextMenu() const { return contextMenu_; }

    // The last context-menu point in screen coordinates (the context commands act on
    // the job under it, not on the selection).
    QPoint LastContextPoint() const { return lastContextPoint_; }
    // The row record under the last context-menu point, or null.
    const void* RowAtLastContextPoint() const;

    // Texts of the status-bar panes.
    QString JobCountText() const;
    QString ClockText() const;

    // The width a column starts with: the classic width, or more where its heading or
    // a typical entry needs it.
    int InitialColumnWidth(int column) const;

    // Redraws every row (the document's refresh).
    void RefreshAll();

    // Handles one command id as this window routes it; false when the id is unknown.
    bool OnCommand(int id);

  signals:
    // A command for the engine; "&Icon mode" is handled here and not sent.
    void commandTriggered(int id);
    // The context menu is about to open at this screen point (tests use it).
    void contextMenuOpening(const QPoint& globalPos);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Shift+F10 opens the context menu as the context-menu key does.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void CreateActions();
    void OnHeaderClicked(int section);
    // Rows that change again soon after a redraw are drawn at the end of the interval.
    void ThrottleRepaint();

    JobRowModel& rows_;
    Settings& settings_;
    std::function<int()> countJobs_;
    MessageSink& messages_;
    Clock& clock_;
    std::vector<QAction*> actions_;
    std::map<int, std::vector<QAction*>> byId_;
    QMenu* contextMenu_ = nullptr;
    QPoint lastContextPoint_;
    QElapsedTimer sinceLastPaint_;
    QTimer* repaintTimer_ = nullptr;
};

// Column 0 shows the job picture in front of the document name.
class JobIconDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit JobIconDelegate(QObject* parent = nullptr);

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    QIcon jobIcon_;
};

} // namespace lpd
