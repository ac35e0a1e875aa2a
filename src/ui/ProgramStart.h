// Starting the programs that files and folders are handed to (the viewer of job files,
// the desktop's opener xdg-open) as processes of their own. A program that cannot be
// started is named to the user with the reason, never passed over in silence.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace lpd {

class MessageSink;

// The desktop's opener of files and folders.
extern const char* const DESKTOP_OPENER; // "xdg-open"

// The message for `program` that could not be started to open `target`: error is an
// errno value (0: unknown); hint, when given, says what else helps. For the desktop's
// opener it says which package brings it.
std::string CannotStartText(const QString& program, const QString& target, int error,
                            const std::string& hint = {});

// Why `program` (a path, or a name looked up on PATH) cannot be started: ENOENT, EACCES,
// or 0 when it can.
int ProgramStartError(const QString& program);

// Starts `program` with `arguments` as a process of its own, on `target` (the file or
// folder it is to open, for the message). False, after CannotStartText has been shown
// through `messages`, when it could not be started.
bool StartProgram(const QString& program, const QStringList& arguments, const QString& target,
                  MessageSink& messages, const std::string& hint = {});

// The desktop's opener on a file or folder.
bool OpenWithDesktop(const QString& target, MessageSink& messages);

} // namespace lpd
