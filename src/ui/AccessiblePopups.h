// Context menus on the accessibility tree. Qt's application object lists the program's
// top-level windows to screen readers (through AT-SPI on Linux) but leaves out pop-up
// windows: a menu of the menu bar is reached through its menu entry, but a context menu
// (the job list's, the tray icon's) hangs from nothing, so a screen reader that walks the
// tree never finds it. The application's interface installed here also lists every open
// pop-up menu that no menu bar or menu leads to, after the windows.
#pragma once

class QMenu;
template <typename T> class QList;

namespace lpd {

// Installs the application's interface; call once the application object exists and
// before anything asks for the application's interface (which is kept once made).
void InstallAccessiblePopupMenus();

// The open pop-up menus that no menu bar or menu leads to, as the tree lists them.
QList<QMenu*> DetachedPopupMenus();

} // namespace lpd
