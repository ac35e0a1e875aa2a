// The program's icon in the notification area ("tray"): idle and busy pictures, the
// tip "Varnix LPD", and the menu Open / About LPD... / Exit.
//
// The tray itself is reached through TrayShell, so the add/modify/delete protocol and
// a shell that refuses the icon can be tested; QtTrayShell is the real one
// (QSystemTrayIcon).
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace lpd {

// Resource numbers of the tray.
constexpr int IDR_TRAYICON = 154;   // the icon's id and its menu
constexpr int IDI_TRAY_IDLE = 155;  // idle picture; its tip is "Varnix LPD"
constexpr int IDI_TRAY_BUSY = 158;  // busy picture; no tip of its own
constexpr int ID_TRAY_OPEN = 156;   // "&Open"
constexpr int ID_TRAY_EXIT = 157;   // "&Exit"
constexpr int ID_APP_ABOUT = 57664; // "&About LPD..."

// Mouse events of the icon, as the shell reports them.
constexpr int TRAY_LBUTTONDBLCLK = 515;
constexpr int TRAY_RBUTTONUP = 517;

class TrayShell {
  public:
    enum Operation { Add, Modify, Delete };
    virtual ~TrayShell() = default;
    // Whether a notification area exists on this desktop at all.
    virtual bool Available() const = 0;
    // Shows, changes or removes the icon. setTip says whether the tip is to be set.
    virtual bool Notify(Operation op, const QIcon& icon, bool setTip, const QString& tip) = 0;
    // The menu the icon offers (shown by the tray on a right click).
    virtual void SetMenu(QMenu* menu) = 0;
    // Shows the menu at the pointer (for trays that only report the click).
    virtual void PopUpMenu(QMenu* menu) = 0;
    // A notification beside the icon; false where the tray shows none.
    virtual bool ShowMessage(const QString& title, const QString& text) {
        (void)title;
        (void)text;
        return false;
    }
};

// The desktop's notification area through QSystemTrayIcon.
class QtTrayShell final : public QObject, public TrayShell {
    Q_OBJECT
  public:
    explicit QtTrayShell(QObject* parent = nullptr);
    ~QtTrayShell() override;
    bool Available() const override;
    bool Notify(Operation op, const QIcon& icon, bool setTip, const QString& tip) override;
    void SetMenu(QMenu* menu) override;
    void PopUpMenu(QMenu* menu) override;
    bool ShowMessage(const QString& title, const QString& text) override;

  signals:
    // The shell's mouse events: TRAY_RBUTTONUP or TRAY_LBUTTONDBLCLK (others unused).
    void mouseEvent(int event);
    // The last notification was clicked.
    void messageClicked();

  private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

class CTrayIcon : public QObject {
    Q_OBJECT
  public:
    // id: the icon's id (IDR_TRAYICON); shell: the tray (a QtTrayShell when null).
    explicit CTrayIcon(int id, TrayShell* shell = nullptr, QObject* parent = nullptr);
    ~CTrayIcon() override; // removes the icon from the tray

    // The window that receives the commands; none until set.
    void SetCallbackWindow(QObject* window);
    // Resource 155 (idle, tip "Varnix LPD") or 158 (busy, tip unchanged); 0 removes
    // the icon. Returns the shell's success.
    bool ChangeIcon(int resourceId);
    bool ChangeIcon(const QIcon& icon, const QString& tip);
    // Right button up: the menu with Open in bold; left double click: Open. Returns 1
    // when handled.
    int HandleIconEvent(int iconId, int mouseEvent);
    // A notification beside the shown icon; false where none can be shown (no icon in the
    // tray, or a tray without notifications).
    bool ShowMessage(const QString& title, const QString& text);
    // The shell's report that the last notification was clicked.
    void OnMessageClicked() { emit messageClicked(); }

    int Id() const { return id_; }
    bool Shown() const { return shown_; }
    // The resource of the picture shown now, 0 when none.
    int ShownResource() const { return shown_ ? shownResource_ : 0; }
    QString Tip() const { return tip_; }
    bool Available() const { return shell_->Available(); }
    QMenu* Menu() const { return menu_.get(); }
    QAction* OpenAction() const { return open_; }
    QAction* AboutAction() const { return about_; }
    QAction* ExitAction() const { return exit_; }
    static QIcon LoadIcon(int resourceId);

  signals:
    // A chosen menu entry: ID_TRAY_OPEN, ID_APP_ABOUT or ID_TRAY_EXIT.
    void commandTriggered(int id);
    // The last notification was clicked.
    void messageClicked();

  private:
    int id_;
    std::unique_ptr<QtTrayShell> ownShell_;
    TrayShell* shell_;
    QObject* window_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* open_ = nullptr;
    QAction* about_ = nullptr;
    QAction* exit_ = nullptr;
    bool shown_ = false;
    int shownResource_ = 0;
    int pendingResource_ = 0;
    QString tip_; // the record's tip field
};

} // namespace lpd
