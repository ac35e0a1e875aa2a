// The commands of the windowed server: each menu command with a dialog is registered
// here, in one place, on the frame's command table.
#pragma once

#include "ui/CQueueSetupDlg.h"
#include "ui/CServerSettingsDlg.h"

namespace lpd {

class CLpdDoc;
class CMainFrame;
class CommandTable;
class LpdServer;

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame);

// What the server tells the frame: why it is offline (the status bar keeps it), and each
// document the built-in printer writes (the tray tells of it).
void ConnectFrameToServer(LpdServer& server, CMainFrame& frame);

// The document follows the server: its title shows whether the server listens, and its
// refresh redraws the job rows. Before the server's Start, so that no title is missed.
void ConnectDocToServer(CLpdDoc& doc, LpdServer& server);

// What the queue dialogs work on, from the server (after its Start); a change of queues
// refreshes the views of `doc`.
QueueSetupServices QueueServices(LpdServer& server, CLpdDoc& doc);

// What "Server settings" shows: the values in use.
ServerSettingsValues CurrentServerSettings(LpdServer& server);
// Its OK: a new port, address or allow list listens at once (false when it cannot: the
// operator has been told and the server listens as before), a new idle time-out holds
// from the next tick, and a new output folder takes the next document.
bool ApplyServerSettings(LpdServer& server, const ServerSettingsValues& values);

} // namespace lpd
