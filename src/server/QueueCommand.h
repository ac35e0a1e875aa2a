// `vlpd queue ...`: print queues managed from the shell, writing the same folders, config
// and status files as the queue dialogs, so that a running server takes the change up
// as it would one made in its window.
//
//   queue [--config FILE] [--spooldir DIR] [--json] list
//   queue ... show NAME
//   queue ... add NAME [DEFINITION OPTIONS]
//   queue ... set NAME DEFINITION OPTIONS
//   queue ... remove NAME [--force]
//   queue ... pause NAME... | --all
//   queue ... start NAME... | --all
//
// Exit status: 0 done, 1 failed (no such queue, exists already, holds jobs, cannot
// write), 2 usage.
#pragma once

#include <string>
#include <vector>

#include "server/ShellCommand.h"

namespace lpd {

// args: what follows the word "queue".
int RunQueueCommand(const std::vector<std::string>& args, const QueueCommandEnv& env);

// The program's entry for `argv[0] queue ...`: the CUPS printers and the built-in one.
int RunQueueCommand(int argc, char** argv);

// The environment of the program's shell commands: its name from argv[0], standard
// output and error, the CUPS printers and the built-in one.
QueueCommandEnv ProgramCommandEnv(const char* argv0);

// One --translate operand: "0a=0d,0a" (input byte = up to five output bytes, in
// hexadecimal, separated by commas or blanks; nothing after "=" drops the byte).
// False when it is not of that form.
bool ParseTranslateOption(const std::string& spec, int& index, std::vector<int>& bytes);

} // namespace lpd
