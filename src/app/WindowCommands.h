// The commands of the windowed server: each menu command with a dialog is registered
// here, in one place, on the frame's command table.
#pragma once

#include "ui/CQueueSetupDlg.h"
#include "ui/CServerSettingsDlg.h"

namespace lpd {

class CMainFrame;
class CommandTable;
class LpdServer;

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame);

// What the server tells the frame: why it is offline (the status bar keeps it), and each
// document the built-in printer writes (the tray tells of it).
void ConnectFrameToServer(LpdServer& server, CMainFrame& frame);

// What the queue dialogs work on, from the server (after its Start).
QueueSetupServices QueueServices(LpdServer& server);

// What "Server settings" shows: the values in use.
ServerSettingsValues CurrentServerSettings(LpdServer& server);
// Its OK: a new port, address or allow list listens at once (false when it cannot: the
// operator has been told and the server listens as before), a new idle time-out holds
// from the next tick, and a new output folder takes the next document.
bool ApplyServerSettings(LpdServer& server, const ServerSettingsValues& values);

} // namespace lpd
