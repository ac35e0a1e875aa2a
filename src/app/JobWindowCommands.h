// The job list window's job and queue commands on the command table: the context menu,
// the Edit menu's view and delete entries, File "Stop &All" and the queue control.
#pragma once

#include <memory>

namespace lpd {

class CommandTable;
class JobCommands;

// Registers (and so enables) every command JobCommands handles; the handlers share
// the object.
void RegisterJobCommands(CommandTable& commands, std::shared_ptr<JobCommands> jobs);

} // namespace lpd
