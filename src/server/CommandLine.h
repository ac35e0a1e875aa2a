// The server's command line: options, their meaning and the exit codes.
#pragma once

#include <QString>
#include <QStringList>

namespace lpd {

// Exit codes of the program.
constexpr int EXIT_OK = 0;
// --check found a problem; or the server without windows could not start (no listening
// socket).
constexpr int EXIT_PROBLEM = 1;
// The command line cannot be used: an unknown option, a missing or bad value.
constexpr int EXIT_USAGE = 2;

struct CommandLine {
    enum class Action {
        Run,     // the server, with or without windows
        Check,   // --check: read the settings and the queues, report, start nothing
        Help,    // --help: `text` is the help
        Version, // --version: `text` is the version line
        Error,   // `text` says what is wrong with the command line
    };
    Action action = Action::Run;
    bool headless = false;
    int port = -1;      // --port; -1: the setting's
    QString configFile; // --config; empty: the per-user settings file
    QString text;
};

// Parses the arguments after the program name (arguments[0]); `program` is the name the
// help and errors use.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& program);

} // namespace lpd
