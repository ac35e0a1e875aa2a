// The server with its main window and tray icon.
#pragma once

#include <QString>

namespace lpd {
// Runs until the main frame closes; the QApplication must exist.
int RunWithWindow(const QString& applicationName);
}
