// The shell commands' common frame.
#include "server/ShellCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "server/SettingsStore.h"
#include "spool/QueueAdmin.h"

namespace lpd {

// Common frame of the shell commands: Run parses the command line, answers help and usage errors
// itself, and hands the rest to the derived class's Execute. Execute is expected to check its
// operands and then call LoadSpoolDir, which fills the spool path that NeedQueue and
// GiveToSpoolOwner work on. Results go to env_.out and messages to env_.err, so a script reading
// the output never meets an error line. Fail and Usage print and return the exit status, which
// lets a command end with a single return statement.
std::string Shown(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

// Accepts digits alone: no sign, space or empty text. Once the length test has passed, `value` is
// overwritten even when the result is false, so use it only after true.
bool ParseNumber(const std::string& text, int max, int& value) {
    // Nine digits reach 999999999 at most, which fits a 32-bit int, so the sum below cannot
    // overflow before it is compared with `max`.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

// env_ is kept as a reference, so the environment must outlive the command.
ShellCommand::ShellCommand(const QueueCommandEnv& env, std::string name, std::string help)
    : env_(env), name_(std::move(name)), help_(std::move(help)),
      configOption_(QStringLiteral("config"),
                    QStringLiteral("The settings file whose spooldir is used (default: the "
                                   "per-user settings file)."),
                    QStringLiteral("file")),
      spoolOption_(QStringLiteral("spooldir"),
                   QStringLiteral("This spool directory instead of the setting's."),
                   QStringLiteral("dir")),
      jsonOption_(QStringLiteral("json"), QStringLiteral("The result as JSON, for scripts.")),
      helpOption_({QStringLiteral("h"), QStringLiteral("help")},
                  QStringLiteral("Show this help and exit.")) {}

int ShellCommand::Run(const std::vector<std::string>& args) {
    QCommandLineParser parser;
    for (const QCommandLineOption& o : {configOption_, spoolOption_, jsonOption_, helpOption_})
        parser.addOption(o);
    AddOptions(parser);
    // QCommandLineParser takes the first entry for the program name and skips it, so the title
    // fills that place; without it the first real argument would be lost.
    QStringList arguments{QString::fromStdString(Title())};
    for (const std::string& a : args)
        arguments << QString::fromLocal8Bit(a);
    // As the server's command line: a wrong option first, then the help, wherever given.
    if (!parser.parse(arguments)) return Usage("%s", parser.errorText().toLocal8Bit().constData());
    if (parser.isSet(helpOption_)) {
        std::fputs(HelpText().c_str(), env_.out);
        return QUEUE_EXIT_OK;
    }
    // An empty value is refused here because LoadSpoolDir reads empty as "not given" and would
    // silently fall back to the default file.
    if (parser.isSet(configOption_) && parser.value(configOption_).isEmpty())
        return Usage("--config needs a file name.");
    if (parser.isSet(spoolOption_) && parser.value(spoolOption_).isEmpty())
        return Usage("--spooldir needs a folder.");
    return Execute(parser);
}

std::string ShellCommand::HelpText() const {
    const std::string settingsFile = SettingsStore(QStringLiteral("lpd")).FileName().toStdString();
    std::string text = help_;
    // Positional printf arguments are not portable to every libc: filled in here.
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"%1", env_.program}, {"%2", settingsFile}})
        for (std::size_t p = 0; (p = text.find(key, p)) != std::string::npos; p += value.size())
            text.replace(p, key.size(), value);
    return text;
}

// Uses up `ap`; the caller does the va_start before and the va_end after.
void ShellCommand::Message(const char* prefix, const char* format, va_list ap) {
    std::fprintf(env_.err, "%s: %s", Title().c_str(), prefix);
    std::vfprintf(env_.err, format, ap);
    std::fputc('\n', env_.err);
}

void ShellCommand::Out(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(env_.out, format, ap);
    va_end(ap);
}

int ShellCommand::Fail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message("", format, ap);
    va_end(ap);
    return QUEUE_EXIT_FAILED;
}

void ShellCommand::Warn(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message("warning: ", format, ap);
    va_end(ap);
}

int ShellCommand::Usage(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    Message("", format, ap);
    va_end(ap);
    std::fprintf(env_.err, "Try '%s --help' for more information.\n", Title().c_str());
    return QUEUE_EXIT_USAGE;
}

void ShellCommand::OutJson(const QJsonValue& value) {
    // A value that is neither array nor object comes out as an empty object, since toObject() then
    // returns one. The indented form ends with its own line feed.
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::fputs(doc.toJson(QJsonDocument::Indented).constData(), env_.out);
}

// An explicit --spooldir wins and the settings file is then not even looked for. Only
// settings_.spooldir is set here: other values read from the file are dropped, and so are the
// notes about replaced ones.
bool ShellCommand::LoadSpoolDir(const QCommandLineParser& parser) {
    std::string dir = parser.value(spoolOption_).toLocal8Bit().toStdString();
    if (dir.empty()) {
        // The server's settings, read as the server reads them (and nothing created).
        const QString file = parser.value(configOption_);
        SettingsStore store =
            file.isEmpty() ? SettingsStore(QStringLiteral("lpd")) : SettingsStore::OnFile(file);
        const std::string name = store.FileName().toLocal8Bit().toStdString();
        // Checked before reading, because an absent file would give defaults, and with them a
        // spool directory derived from the folder the command was started in.
        if (!store.FileExists()) {
            Fail("no settings file %s: give --config FILE or --spooldir DIR", name.c_str());
            return false;
        }
        Settings read;
        FrameSettings frame;
        for (const SettingsNote& note : store.ReadSettings(read, frame)) {
            // A missing or relative spooldir means the server's working folder, which
            // the command cannot know.
            if (note.kind == SettingsNote::Kind::Resolved) {
                Fail("%s gives no absolute spool directory (setting spooldir): give "
                     "--spooldir DIR",
                     name.c_str());
                return false;
            }
        }
        dir = read.spooldir;
    }
    // An empty path fails here too: dir[0] of an empty std::string is the null character.
    if (dir[0] != '/') {
        Fail("the spool directory %s is not an absolute path", dir.c_str());
        return false;
    }
    // "/var/spool/lpd//" becomes "/var/spool/lpd", while "/" alone stays because of the size test.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    settings_.spooldir = dir;
    return true;
}

const std::vector<std::string>& ShellCommand::Printers() {
    // The optional tells "not asked yet" from "asked, none found", so an empty list is remembered
    // too and env_.printers runs at most once.
    if (!printers_) printers_ = env_.printers ? env_.printers() : std::vector<std::string>{};
    return *printers_;
}

bool ShellCommand::NeedQueue(const std::string& name) {
    if (QueueDirectoryExists(SpoolDir(), name)) return true;
    // Reached only when the queue was not accepted; the link test merely chooses the message, and
    // the result is false either way.
    if (QueueFolderIsLink(SpoolDir(), name))
        Fail("\"%s\" in %s is a symbolic link, not a queue folder: nothing done",
             Shown(name).c_str(), SpoolDir().c_str());
    else
        Fail("no queue named \"%s\" in %s", Shown(name).c_str(), SpoolDir().c_str());
    return false;
}

void ShellCommand::GiveToSpoolOwner(const std::string& path) {
    // Only root can give a file away to another user; for anyone else the file keeps the owner it
    // was created with.
    if (::geteuid() != 0) return;
    struct stat spool {};
    if (::stat(SpoolDir().c_str(), &spool) != 0 || spool.st_uid == 0) return;
    // lchown changes a symbolic link itself and not its target. A failure is reported, but the
    // status Fail returns is dropped, so the command's exit code does not show it.
    if (::lchown(path.c_str(), spool.st_uid, spool.st_gid) != 0)
        Fail("cannot give %s to the owner of the spool directory: %s", path.c_str(),
             std::strerror(errno));
}

} // namespace lpd
