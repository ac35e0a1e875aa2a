// The server with its main window and tray icon.
#pragma once

#include "server/SettingsStore.h"

namespace lpd {
// Runs until the main frame closes; the QApplication must exist. portOverride: --port,
// or -1.
int RunWithWindow(SettingsStore& store, int portOverride = -1);
} // namespace lpd
