// Context menus on the accessibility tree.
#include "ui/AccessiblePopups.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAction>
#include <QApplication>
#include <QList>
#include <QMenu>
#include <QMenuBar>

namespace lpd {

namespace {

// Adds the open menus that nothing else leads to as further children of Qt's application node.
// Children are numbered with the windows first, then the menus in the order of DetachedPopupMenus;
// childCount, child and indexOfChild must agree on that numbering. The menu list is built anew on
// each call, so it follows menus as they open and close.
class AccessibleApplication : public QAccessibleApplication {
  public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(DetachedPopupMenus().size());
    }

    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QMenu*> menus = DetachedPopupMenus();
        index -= windows;
        // With two windows, child 3 is menu 1. A menu may have closed since the caller counted,
        // hence the bound.
        return index < menus.size() ? QAccessible::queryAccessibleInterface(menus[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const int i = QAccessibleApplication::indexOfChild(child);
        if (i >= 0 || !child) return i;
        // An object that is no menu casts to null, which the list never holds, so the result is
        // -1.
        const int k = int(DetachedPopupMenus().indexOf(qobject_cast<QMenu*>(child->object())));
        return k < 0 ? -1 : QAccessibleApplication::childCount() + k;
    }
};

QAccessibleInterface* ApplicationFactory(const QString& className, QObject* object) {
    if (object == qApp && className == QLatin1String("QApplication"))
        return new AccessibleApplication;
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

QList<QMenu*> DetachedPopupMenus() {
    QList<QMenu*> menus;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (!menu || !menu->isVisible()) continue;
        bool reached = false;
        // A submenu's action is associated with the menu or menu bar that shows it.
        for (QObject* o : menu->menuAction()->associatedObjects())
            reached = reached || qobject_cast<QMenu*>(o) || qobject_cast<QMenuBar*>(o);
        if (!reached) menus.push_back(menu);
    }
    return menus;
}

void InstallAccessiblePopupMenus() {
    static bool installed = false;
    // Registers the factory once, however often this is called.
    if (!installed) QAccessible::installFactory(ApplicationFactory);
    installed = true;
}

} // namespace lpd
