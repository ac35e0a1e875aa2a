// The first-run question: start as a window or as an icon in the tray?
#pragma once

#include <QDialog>

namespace lpd {

struct Settings;

class CRunAsIconDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CRunAsIconDlg(QWidget* parent = nullptr);
};

// AskRunAsIcon: shows the question modally; iconrun becomes 1 for "Start as an icon in
// the tray" and 0 for anything else, closing the box included. Returns the new value.
// The window's current visibility is not changed.
int AskRunAsIcon(Settings& settings, QWidget* parent);

} // namespace lpd
