// The tray icon.
#include "app/CTrayIcon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace lpd {

namespace {
constexpr int MAX_TIP = 63; // the tip holds up to 63 characters

QString TipOf(int resourceId) {
    return resourceId == IDI_TRAY_IDLE ? QStringLiteral("Varnix LPD") : QString();
}
} // namespace

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent) {}
QtTrayShell::~QtTrayShell() = default;

bool QtTrayShell::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayShell::Notify(Operation op, const QIcon& icon, bool setTip, const QString& tip) {
    if (op == Delete) {
        if (icon_) icon_->hide();
        return true;
    }
    if (!Available()) return false;
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::DoubleClick) emit mouseEvent(TRAY_LBUTTONDBLCLK);
                    // A right click shows the context menu by itself; the tray reports
                    // it as Context only where it shows no menu of its own.
                    if (reason == QSystemTrayIcon::Context && !icon_->contextMenu())
                        emit mouseEvent(TRAY_RBUTTONUP);
                });
        connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, &QtTrayShell::messageClicked);
    }
    icon_->setIcon(icon);
    if (setTip) icon_->setToolTip(tip);
    if (op == Add) icon_->show();
    return icon_->isVisible();
}

bool QtTrayShell::ShowMessage(const QString& title, const QString& text) {
    if (!icon_ || !icon_->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
    return true;
}

void QtTrayShell::SetMenu(QMenu* menu) {
    if (!icon_) return;
    icon_->setContextMenu(menu);
}

void QtTrayShell::PopUpMenu(QMenu* menu) {
    menu->popup(QCursor::pos());
}

CTrayIcon::CTrayIcon(int id, TrayShell* shell, QObject* parent) : QObject(parent), id_(id) {
    if (!shell) {
        ownShell_ = std::make_unique<QtTrayShell>();
        connect(ownShell_.get(), &QtTrayShell::mouseEvent, this,
                [this](int event) { HandleIconEvent(id_, event); });
        connect(ownShell_.get(), &QtTrayShell::messageClicked, this, &CTrayIcon::OnMessageClicked);
        shell = ownShell_.get();
    }
    shell_ = shell;

    // Menu 154: "&Tray" with Open (the default, shown in bold), About, Exit.
    menu_ = std::make_unique<QMenu>(QStringLiteral("&Tray"));
    menu_->setObjectName(QStringLiteral("trayMenu"));
    auto add = [this](const char* text, int cmd, const char* name, const char* prompt) {
        QAction* a = menu_->addAction(QString::fromLatin1(text));
        a->setObjectName(QString::fromLatin1(name));
        a->setData(cmd);
        if (prompt) a->setStatusTip(QString::fromLatin1(prompt));
        connect(a, &QAction::triggered, this, [this, cmd] { emit commandTriggered(cmd); });
        return a;
    };
    open_ = add("&Open", ID_TRAY_OPEN, "ID_TRAY_OPEN", "Open the LPD Window");
    about_ = add("&About LPD...", ID_APP_ABOUT, "ID_TRAY_ABOUT", nullptr);
    menu_->addSeparator();
    exit_ = add("&Exit", ID_TRAY_EXIT, "ID_TRAY_EXIT", "Stop program Varnix LPD");
    menu_->setDefaultAction(open_);
}

CTrayIcon::~CTrayIcon() {
    ChangeIcon(0);
    if (ownShell_) ownShell_->SetMenu(nullptr);
}

void CTrayIcon::SetCallbackWindow(QObject* window) {
    window_ = window;
}

QIcon CTrayIcon::LoadIcon(int resourceId) {
    switch (resourceId) {
    case IDI_TRAY_IDLE:
        return QIcon(QStringLiteral(":/icons/tray-idle.svg"));
    case IDI_TRAY_BUSY:
        return QIcon(QStringLiteral(":/icons/tray-busy.svg"));
    default:
        return {};
    }
}

bool CTrayIcon::ChangeIcon(int resourceId) {
    if (resourceId == 0) return ChangeIcon(QIcon(), QString());
    // The tip field takes the resource's string, which for the busy icon is empty:
    // then the tip is not sent and the tray keeps showing the previous one.
    tip_ = TipOf(resourceId).left(MAX_TIP);
    pendingResource_ = resourceId;
    QIcon icon = LoadIcon(resourceId);
    if (icon.isNull()) icon = QIcon(QStringLiteral(":/icons/lpd.svg"));
    return ChangeIcon(icon, QString());
}

bool CTrayIcon::ChangeIcon(const QIcon& icon, const QString& tip) {
    TrayShell::Operation op;
    if (!icon.isNull()) {
        op = shown_ ? TrayShell::Modify : TrayShell::Add;
    } else {
        if (!shown_) return true;
        op = TrayShell::Delete;
    }
    if (!tip.isEmpty()) tip_ = tip.left(MAX_TIP);
    bool ok = shell_->Notify(op, icon, !tip_.isEmpty(), tip_);
    if (op == TrayShell::Delete || !ok) {
        shown_ = false; // the next icon is added anew
        shownResource_ = 0;
    } else {
        if (op == TrayShell::Add) shell_->SetMenu(menu_.get());
        shown_ = true;
        shownResource_ = pendingResource_;
    }
    pendingResource_ = 0;
    return ok;
}

bool CTrayIcon::ShowMessage(const QString& title, const QString& text) {
    return shown_ && shell_->ShowMessage(title, text);
}

int CTrayIcon::HandleIconEvent(int iconId, int mouseEvent) {
    if (iconId != id_ || (mouseEvent != TRAY_RBUTTONUP && mouseEvent != TRAY_LBUTTONDBLCLK))
        return 0;
    if (!menu_ || menu_->actions().isEmpty()) return 0;
    QAction* first = menu_->actions().first();
    if (mouseEvent == TRAY_RBUTTONUP) {
        menu_->setDefaultAction(first);
        if (auto* w = qobject_cast<QWidget*>(window_)) w->activateWindow();
        shell_->PopUpMenu(menu_.get());
    } else {
        first->trigger();
    }
    return 1;
}

} // namespace lpd
