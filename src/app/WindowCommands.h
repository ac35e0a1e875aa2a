// The commands of the windowed server: each menu command with a dialog is registered
// here, in one place, on the frame's command table.
#pragma once

#include "ui/CQueueSetupDlg.h"

namespace lpd {

class CMainFrame;
class CommandTable;
class LpdServer;

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame);

// What the queue dialogs work on, from the server (after its Start).
QueueSetupServices QueueServices(LpdServer& server);

} // namespace lpd
