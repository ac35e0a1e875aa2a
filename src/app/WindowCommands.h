// The commands of the windowed server: each menu command with a dialog is registered
// here, in one place, on the frame's command table.
#pragma once

namespace lpd {

class CMainFrame;
class CommandTable;
class LpdServer;

void RegisterWindowCommands(CommandTable& commands, LpdServer& server, CMainFrame& frame);

} // namespace lpd
