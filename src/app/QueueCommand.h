// `lpd queue ...`: print queues managed from the shell, writing the same folders, config
// and status files as the queue dialogs, so that a running server takes the change up
// as it would one made in its window.
//
//   queue [--config FILE] [--spooldir DIR] list
//   queue ... show NAME
//   queue ... add NAME [--printer PRINTER | --builtin] [--raw] [--scs] [--translate IN=OUT]...
//   queue ... remove NAME
//   queue ... pause NAME... | --all
//   queue ... start NAME... | --all
//
// Exit status: 0 done, 1 failed (no such queue, exists already, cannot write), 2 usage.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lpd {

constexpr int QUEUE_EXIT_OK = 0;
constexpr int QUEUE_EXIT_FAILED = 1;
constexpr int QUEUE_EXIT_USAGE = 2;

struct QueueCommandEnv {
    std::string program = "vlpd"; // the name messages start with
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // The local printers, the default first, the built-in one last (as the queue
    // dialog lists them); a new queue without --printer takes the first.
    std::function<std::vector<std::string>()> printers;
};

// args: what follows the word "queue".
int RunQueueCommand(const std::vector<std::string>& args, const QueueCommandEnv& env);

// The program's entry for `argv[0] queue ...`: the CUPS printers and the built-in one.
int RunQueueCommand(int argc, char** argv);

// One --translate operand: "0a=0d,0a" (input byte = up to five output bytes, in
// hexadecimal, separated by commas or blanks; nothing after "=" drops the byte).
// False when it is not of that form.
bool ParseTranslateOption(const std::string& spec, int& index, std::vector<int>& bytes);

} // namespace lpd
