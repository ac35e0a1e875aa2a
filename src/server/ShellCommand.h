// What the shell's commands share (`vlpd queue`, `vlpd jobs`, `vlpd cancel`): where
// they write, their common options (--config, --spooldir, --json, --help) parsed with
// QCommandLineParser as the server's own command line is, the spool directory read
// through the settings store, their messages and their exit codes. None of them talks
// to a running server: they change the spool directory's folders and files, which the
// server follows by itself.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonValue>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "spool/Settings.h"

namespace lpd {

// Exit status of the shell's commands, as the server's own (CommandLine.h).
constexpr int QUEUE_EXIT_OK = 0;
constexpr int QUEUE_EXIT_FAILED = 1; // no such queue or job, exists already, cannot write
constexpr int QUEUE_EXIT_USAGE = 2;  // an unknown option or command, a missing value

struct QueueCommandEnv {
    std::string program = "vlpd"; // the name messages start with
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    // The local printers, the default first, the built-in one last (as the queue
    // dialog lists them); a new queue without --printer takes the first.
    std::function<std::vector<std::string>()> printers;
};

// A text of the spool (a name, a control file's owner or document) as a line may show
// it: control characters as '?', so that no byte of it breaks or forges a line.
std::string Shown(const std::string& text);

class ShellCommand {
  public:
    // name: the command's word ("queue"); help: its whole help text, where "%1" stands
    // for the program's name and "%2" for the default settings file.
    ShellCommand(const QueueCommandEnv& env, std::string name, std::string help);
    virtual ~ShellCommand() = default;

    // Parses `args` (what follows the command's word) and runs the command.
    int Run(const std::vector<std::string>& args);

  protected:
    // The command proper, on the parsed command line (the common options and those of
    // AddOptions); it checks its operands first, then loads the spool directory.
    virtual int Execute(const QCommandLineParser& parser) = 0;
    virtual void AddOptions(QCommandLineParser&) {}

    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Usage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes a JSON document (an object or an array) to the output, then a line feed.
    void OutJson(const QJsonValue& value);

    // The spool directory from --spooldir, else from the settings file (--config or the
    // per-user one). False, said, when there is none that can be used.
    bool LoadSpoolDir(const QCommandLineParser& parser);
    const Settings& GetSettings() const { return settings_; }
    const std::string& SpoolDir() const { return settings_.spooldir; }
    // The local printers, asked for once.
    const std::vector<std::string>& Printers();
    // A queue named on the command line that must be a queue folder; says why not.
    bool NeedQueue(const std::string& name);
    // As root in a spool directory that belongs to another user (the service's), what a
    // command makes belongs to that user too, so the server can go on writing there.
    void GiveToSpoolOwner(const std::string& path);

    bool Json(const QCommandLineParser& parser) const { return parser.isSet(jsonOption_); }
    const QueueCommandEnv& Env() const { return env_; }
    // "vlpd queue"
    std::string Title() const { return env_.program + " " + name_; }

  private:
    std::string HelpText() const;
    void Message(const char* prefix, const char* format, va_list ap);

    const QueueCommandEnv& env_;
    std::string name_;
    std::string help_;
    QCommandLineOption configOption_;
    QCommandLineOption spoolOption_;
    QCommandLineOption jsonOption_;
    QCommandLineOption helpOption_;
    Settings settings_;
    std::optional<std::vector<std::string>> printers_;
};

// "0" -> 0; false when `text` is not a decimal number from 0 to `max`.
bool ParseNumber(const std::string& text, int max, int& value);

} // namespace lpd
