// The queue command: list, show, add, remove, pause and start print queues from the shell.
// Every change goes through the same spool functions as the queue dialogs; the command
// never talks to a running server, which finds the changed folders and files itself.
#include "app/QueueCommand.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CupsSpooler.h"
#include "platform/FilePrinter.h"
#include "print/QueueReadiness.h"
#include "spool/ControlFile.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueConfig.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {

// A name longer than this does not come back whole from a config file (its lines are
// read in pieces of 79 characters, the letter and the line end included).
constexpr std::size_t CONFIG_NAME_MAX = CONFIG_PIECE - 2;

const char* const USAGE =
    "Usage: %1$s queue [--config FILE] [--spooldir DIR] COMMAND\n"
    "Print queues of the spool directory (setting spooldir), as the queue dialogs make them.\n"
    "\n"
    "  list                       every queue: state, jobs, printer and kind\n"
    "  show NAME                  the queue's state and its whole definition\n"
    "  add NAME [OPTIONS]         a new queue, ready; without OPTIONS: the default printer,\n"
    "                             text laid out on pages\n"
    "      --printer PRINTER      a CUPS printer (as lpstat -p names it)\n"
    "      --builtin              the built-in printer \"LPD PDF Output\" (PDF files)\n"
    "      --raw                  the job's bytes go to the printer unchanged\n"
    "      --scs                  AS/400 SCS print data in EBCDIC\n"
    "      --translate IN=OUT     translate byte IN to the bytes OUT (hexadecimal, up to\n"
    "                             five, separated by commas; none drops the byte); may be\n"
    "                             given again; turns the translation table on\n"
    "  remove NAME                the queue's folder with its jobs\n"
    "  pause NAME... | --all      jobs wait; the queue still accepts them\n"
    "  start NAME... | --all      jobs print again\n"
    "\n"
    "  --config FILE              the settings file (default: %2$s)\n"
    "  --spooldir DIR             this spool directory instead of the setting's\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// What each line of a config file holds, for `show`.
const std::map<char, const char*> FIELD_LABELS = {
    {'P', "printer"},
    {'T', "top margin (dots)"},
    {'L', "left margin (dots)"},
    {'B', "bottom margin (dots)"},
    {'F', "font"},
    {'S', "font size"},
    {'W', "font weight"},
    {'I', "italic"},
    {'A', "character set"},
    {'H', "landscape"},
    {'C', "lines per page"},
    {'D', "banner font"},
    {'E', "banner font size"},
    {'G', "banner font weight"},
    {'J', "banner italic"},
    {'K', "banner page"},
    {'R', "raw"},
    {'M', "translation"},
    {'X', "SCS/EBCDIC"},
    {'U', "text encoding"},
    {'V', "documents as documents"},
    {'N', "wrap long lines"},
};

class Command {
  public:
    explicit Command(const QueueCommandEnv& env) : env_(env) {}
    int Run(std::vector<std::string> args);

  private:
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Usage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool LoadSpoolDir(const std::string& configFile, const std::string& spoolOption);
    // A queue named on the command line that must exist.
    bool NeedQueue(const std::string& name);
    // As root in a spool directory that belongs to another user (the service's), what the
    // command makes belongs to that user too, so the server can go on writing there.
    void GiveToSpoolOwner(const std::string& path);
    std::string StateText(const std::string& name, QueueState* state = nullptr);
    int JobCount(const std::string& name);

    int List();
    int Show(const std::vector<std::string>& args);
    int Add(const std::vector<std::string>& args);
    int Remove(const std::vector<std::string>& args);
    int SetState(const std::vector<std::string>& args, QueueState state);

    const QueueCommandEnv& env_;
    Settings settings_;
};

void Command::Out(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(env_.out, format, ap);
    va_end(ap);
}

int Command::Fail(const char* format, ...) {
    std::fprintf(env_.err, "%s queue: ", env_.program.c_str());
    va_list ap;
    va_start(ap, format);
    std::vfprintf(env_.err, format, ap);
    va_end(ap);
    std::fputc('\n', env_.err);
    return QUEUE_EXIT_FAILED;
}

int Command::Usage(const char* format, ...) {
    std::fprintf(env_.err, "%s queue: ", env_.program.c_str());
    va_list ap;
    va_start(ap, format);
    std::vfprintf(env_.err, format, ap);
    va_end(ap);
    std::fprintf(env_.err, "\nTry '%s queue --help'.\n", env_.program.c_str());
    return QUEUE_EXIT_USAGE;
}

bool Command::LoadSpoolDir(const std::string& configFile, const std::string& spoolOption) {
    std::string dir = spoolOption;
    if (dir.empty()) {
        // The server's settings file (QSettings "Quellant"/"lpd", INI, keys at the top).
        QString file = configFile.empty()
                           ? QSettings(QStringLiteral("Quellant"), QStringLiteral("lpd")).fileName()
                           : QString::fromLocal8Bit(configFile);
        if (!QFileInfo::exists(file)) {
            Fail("no settings file %s: give --config FILE or --spooldir DIR",
                 file.toLocal8Bit().constData());
            return false;
        }
        QSettings s(file, QSettings::IniFormat);
        QVariant v = s.value(QStringLiteral("spooldir"));
        // A value written by hand with commas in it reads back as a list.
        QString text = v.metaType().id() == QMetaType::QStringList
                           ? v.toStringList().join(QStringLiteral(", "))
                           : v.toString();
        if (text.isEmpty()) {
            Fail("%s names no spool directory (setting spooldir): give --spooldir DIR",
                 file.toLocal8Bit().constData());
            return false;
        }
        dir = text.toLocal8Bit().toStdString();
    }
    // A relative spool directory means the server's working folder, which the command
    // cannot know.
    if (dir[0] != '/') {
        Fail("the spool directory %s is not an absolute path", dir.c_str());
        return false;
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    settings_.spooldir = dir;
    return true;
}

bool Command::NeedQueue(const std::string& name) {
    if (QueueDirectoryExists(settings_.spooldir, name)) return true;
    Fail("no queue named \"%s\" in %s", name.c_str(), settings_.spooldir.c_str());
    return false;
}

void Command::GiveToSpoolOwner(const std::string& path) {
    if (::geteuid() != 0) return;
    struct stat spool {};
    if (::stat(settings_.spooldir.c_str(), &spool) != 0 || spool.st_uid == 0) return;
    if (::lchown(path.c_str(), spool.st_uid, spool.st_gid) != 0)
        Fail("cannot give %s to the owner of the spool directory: %s", path.c_str(),
             std::strerror(errno));
}

std::string Command::StateText(const std::string& name, QueueState* state) {
    std::string text;
    bool read = ReadQueueStatus(text, settings_.spooldir, name);
    if (state) *state = QueueStateFromStatus(read, text);
    if (read && !text.empty()) text = text.substr(1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int Command::JobCount(const std::string& name) {
    ControlFileCache cache;
    std::vector<ControlFileCache::Listed> listed;
    if (!cache.ListControlFiles(QueueDir(settings_.spooldir, name), listed)) return 0;
    return int(std::count_if(listed.begin(), listed.end(),
                             [](const ControlFileCache::Listed& l) { return l.info != nullptr; }));
}

const char* StateName(QueueState state) {
    switch (state) {
    case QueueState::Online:
        return "Online";
    case QueueState::Paused:
        return "Paused";
    default:
        return "Error";
    }
}

std::string KindText(const QueueConfig& config) {
    std::string kind = config.rawMode ? "raw" : "page";
    if (config.scsEbcdic) kind += " SCS";
    if (config.useTranslation && !config.scsEbcdic) kind += " translated";
    return kind;
}

int Command::List() {
    QueueTable queues;
    ScanQueues(queues, settings_.spooldir);
    if (queues.Count() == 0) {
        Out("No print queues in %s\n", settings_.spooldir.c_str());
        return QUEUE_EXIT_OK;
    }
    const std::vector<std::string> printers =
        env_.printers ? env_.printers() : std::vector<std::string>{};
    std::size_t width = 5;
    for (int i = 0; i < queues.Count(); ++i)
        width = std::max(width, queues.At(i).name.size());
    Out("%-*s  %-6s  %4s  %-15s  %s\n", int(width), "QUEUE", "STATE", "JOBS", "KIND", "PRINTER");
    for (int i = 0; i < queues.Count(); ++i) {
        const std::string& name = queues.At(i).name;
        QueueConfig config;
        LoadQueueConfig(config, settings_, name);
        // A queue that cannot print holds its jobs: the list says why.
        std::string printer = config.printerName;
        switch (QueuePrintProblem(config, printers)) {
        case QueueProblem::Ready:
            break;
        case QueueProblem::NoPrinter:
            printer = "(none: jobs are kept)";
            break;
        case QueueProblem::PrinterNotFound:
            printer += " (printer not found: jobs wait)";
            break;
        }
        Out("%-*s  %-6s  %4d  %-15s  %s\n", int(width), name.c_str(), StateName(queues.At(i).state),
            JobCount(name), KindText(config).c_str(), printer.c_str());
    }
    return QUEUE_EXIT_OK;
}

int Command::Show(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("show takes one queue name");
    const std::string& name = args[0];
    if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
    QueueState state;
    std::string status = StateText(name, &state);
    Out("queue   %s\nfolder  %s\nstatus  %s (%s)\njobs    %d\n", name.c_str(),
        QueueDir(settings_.spooldir, name).c_str(), status.c_str(), StateName(state),
        JobCount(name));
    const std::string path = QueueConfigPath(settings_, name);
    if (!QFileInfo::exists(QString::fromLocal8Bit(path))) {
        Out("config  none: the queue has no printer, its jobs are kept\n");
        return QUEUE_EXIT_OK;
    }
    QueueConfig config;
    LoadQueueConfig(config, settings_, name);
    const std::vector<std::string> printers =
        env_.printers ? env_.printers() : std::vector<std::string>{};
    Out("prints  %s\n", QueueProblemText(QueuePrintProblem(config, printers)));
    // The definition as the file holds it after a save, each line with what it means;
    // of the translation table only the entries that translate.
    const std::string text = FormatQueueConfig(config);
    const TranslationTable identity = IdentityTranslation();
    std::size_t pos = 0;
    int entry = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '*') {
            const TranslationEntry& e = config.translation[std::size_t(entry)];
            const TranslationEntry& same = identity[std::size_t(entry)];
            if (e.count != same.count || e.bytes[0] != same.bytes[0])
                Out("%-24s %s\n", "translate", line.c_str());
            ++entry;
            continue;
        }
        auto label = FIELD_LABELS.find(line[0]);
        Out("%-24s %s\n", label == FIELD_LABELS.end() ? "?" : label->second, line.c_str());
    }
    return QUEUE_EXIT_OK;
}

int Command::Add(const std::vector<std::string>& args) {
    std::string name, printer;
    bool builtin = false, raw = false, scs = false, havePrinter = false;
    std::vector<std::pair<int, std::vector<int>>> translations;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--printer") {
            if (++i >= args.size()) return Usage("--printer needs a printer name");
            printer = args[i];
            havePrinter = true;
        } else if (a.rfind("--printer=", 0) == 0) {
            printer = a.substr(10);
            havePrinter = true;
        } else if (a == "--builtin") {
            builtin = true;
        } else if (a == "--raw") {
            raw = true;
        } else if (a == "--scs") {
            scs = true;
        } else if (a == "--translate" || a.rfind("--translate=", 0) == 0) {
            std::string spec;
            if (a == "--translate") {
                if (++i >= args.size()) return Usage("--translate needs IN=OUT");
                spec = args[i];
            } else {
                spec = a.substr(12);
            }
            int index = 0;
            std::vector<int> bytes;
            if (!ParseTranslateOption(spec, index, bytes))
                return Usage("--translate %s: want IN=OUT, such as 0a=0d,0a", spec.c_str());
            translations.emplace_back(index, bytes);
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option %s for add", a.c_str());
        } else if (name.empty()) {
            name = a;
        } else {
            return Usage("add takes one queue name");
        }
    }
    if (havePrinter && builtin) return Usage("--printer and --builtin exclude each other");
    if (havePrinter && printer.empty()) return Usage("--printer needs a printer name");
    name = NormaliseQueueName(name);
    if (name.empty()) return Usage("add needs a queue name");
    if (!IsUsableQueueName(name))
        return Fail("\"%s\" cannot be a queue name: it is a folder name without '/', ':' and "
                    "leading '.'",
                    name.c_str());
    if (printer.size() > CONFIG_NAME_MAX)
        return Fail("printer names are limited to %zu characters", CONFIG_NAME_MAX);

    QueueTable queues;
    ScanQueues(queues, settings_.spooldir);
    if (queues.Count() >= MAX_QUEUES)
        return Fail("%s holds %d queues already, as many as the server uses",
                    settings_.spooldir.c_str(), MAX_QUEUES);

    std::vector<std::string> known = env_.printers ? env_.printers() : std::vector<std::string>{};
    if (builtin) {
        printer = BUILTIN_PRINTER_NAME;
    } else if (!havePrinter) {
        printer = known.empty() ? std::string() : known.front();
    } else if (std::find(known.begin(), known.end(), printer) == known.end()) {
        std::fprintf(env_.err,
                     "%s queue: warning: no printer \"%s\" is known now; the queue's jobs wait "
                     "until there is one\n",
                     env_.program.c_str(), printer.c_str());
    }

    QueueConfig config = NewQueueDefaults(printer);
    config.rawMode = raw ? 1 : 0;
    config.scsEbcdic = scs ? 1 : 0;
    for (const auto& [index, bytes] : translations) {
        TranslationEntry& e = config.translation[std::size_t(index)];
        e.count = uint8_t(bytes.size());
        for (std::size_t b = 0; b < bytes.size(); ++b)
            e.bytes[b] = uint8_t(bytes[b]);
        config.useTranslation = 1;
    }

    // The spool directory is made as the server makes it (one level).
    ::mkdir(settings_.spooldir.c_str(), 0755);
    switch (MakeQueueDirectory(settings_.spooldir, name)) {
    case MakeQueueResult::Made:
        break;
    case MakeQueueResult::Exists:
        return Fail("a queue named \"%s\" exists already", name.c_str());
    case MakeQueueResult::CannotMake:
        return Fail("cannot make %s: %s", QueueDir(settings_.spooldir, name).c_str(),
                    std::strerror(errno));
    }
    const std::string dir = QueueDir(settings_.spooldir, name);
    if (!WriteNewQueueFiles(config, settings_, name)) {
        int error = errno;
        RemoveQueueDirectory(settings_.spooldir, name);
        return Fail("cannot write the files of queue \"%s\": %s", name.c_str(),
                    std::strerror(error));
    }
    GiveToSpoolOwner(dir);
    GiveToSpoolOwner(SpoolPath(settings_.spooldir, name, CONFIG_FILE_NAME));
    GiveToSpoolOwner(SpoolPath(settings_.spooldir, name, "status"));
    Out("queue %s added: %s, %s\n", name.c_str(), printer.empty() ? "no printer" : printer.c_str(),
        KindText(config).c_str());
    return QUEUE_EXIT_OK;
}

int Command::Remove(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("remove takes one queue name");
    const std::string& name = args[0];
    if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
    const int jobs = JobCount(name);
    if (!RemoveQueueDirectory(settings_.spooldir, name))
        return Fail("cannot remove %s: %s (a job still arriving leaves hidden files there)",
                    QueueDir(settings_.spooldir, name).c_str(), std::strerror(errno));
    Out("queue %s removed with %d job%s\n", name.c_str(), jobs, jobs == 1 ? "" : "s");
    return QUEUE_EXIT_OK;
}

int Command::SetState(const std::vector<std::string>& args, QueueState state) {
    std::vector<std::string> names;
    bool all = false;
    for (const std::string& a : args) {
        if (a == "--all")
            all = true;
        else if (!a.empty() && a[0] == '-')
            return Usage("unknown option %s", a.c_str());
        else
            names.push_back(a);
    }
    if (all == !names.empty()) return Usage("name the queues, or give --all");
    if (all) {
        QueueTable queues;
        ScanQueues(queues, settings_.spooldir);
        for (int i = 0; i < queues.Count(); ++i)
            names.push_back(queues.At(i).name);
    }
    int rc = QUEUE_EXIT_OK;
    for (const std::string& name : names) {
        if (!NeedQueue(name)) {
            rc = QUEUE_EXIT_FAILED;
            continue;
        }
        if (!WriteQueueStatus(settings_.spooldir, name, state)) {
            rc = Fail("cannot write the status of queue \"%s\": %s", name.c_str(),
                      std::strerror(errno));
            continue;
        }
        GiveToSpoolOwner(SpoolPath(settings_.spooldir, name, "status"));
        Out("%s: %s\n", name.c_str(), StateText(name).c_str());
    }
    return rc;
}

int Command::Run(std::vector<std::string> args) {
    std::string configFile, spoolOption;
    std::size_t i = 0;
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string& a) { return a == "--help" || a == "-h"; })) {
        const std::string settingsFile =
            QSettings(QStringLiteral("Quellant"), QStringLiteral("lpd"))
                .fileName()
                .toLocal8Bit()
                .toStdString();
        std::string text = USAGE;
        // Positional printf arguments are not portable to every libc: fill them here.
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"%1$s", env_.program}, {"%2$s", settingsFile}})
            for (std::size_t p; (p = text.find(key)) != std::string::npos;)
                text.replace(p, key.size(), value);
        std::fputs(text.c_str(), env_.out);
        return QUEUE_EXIT_OK;
    }
    // Options before the command.
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--config" || a == "--spooldir") {
            if (i + 1 >= args.size()) return Usage("%s needs a value", a.c_str());
            (a == "--config" ? configFile : spoolOption) = args[++i];
        } else if (a.rfind("--config=", 0) == 0) {
            configFile = a.substr(9);
        } else if (a.rfind("--spooldir=", 0) == 0) {
            spoolOption = a.substr(11);
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option %s", a.c_str());
        } else {
            break;
        }
    }
    if (i >= args.size())
        return Usage("a command is missing: list, show, add, remove, pause or start");
    const std::string command = args[i];
    std::vector<std::string> rest(args.begin() + std::ptrdiff_t(i) + 1, args.end());
    static const char* const COMMANDS[] = {"list", "show", "add", "remove", "pause", "start"};
    if (std::none_of(std::begin(COMMANDS), std::end(COMMANDS),
                     [&](const char* c) { return command == c; }))
        return Usage("unknown command %s", command.c_str());
    if (command == "list" && !rest.empty()) return Usage("list takes no operand");
    if (!LoadSpoolDir(configFile, spoolOption)) return QUEUE_EXIT_FAILED;
    if (command == "list") return List();
    if (command == "show") return Show(rest);
    if (command == "add") return Add(rest);
    if (command == "remove") return Remove(rest);
    return SetState(rest, command == "pause" ? QueueState::Paused : QueueState::Online);
}

int HexValue(const std::string& s) {
    if (s.empty() || s.size() > 2) return -1;
    int v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

bool ParseTranslateOption(const std::string& spec, int& index, std::vector<int>& bytes) {
    const std::size_t eq = spec.find('=');
    if (eq == std::string::npos) return false;
    index = HexValue(spec.substr(0, eq));
    if (index < 0) return false;
    bytes.clear();
    std::string value;
    const std::string rest = spec.substr(eq + 1) + ",";
    for (char c : rest) {
        if (c == ',' || c == ' ') {
            if (value.empty()) continue;
            int v = HexValue(value);
            if (v < 0 || bytes.size() >= std::size_t(TRANSLATION_MAX_BYTES)) return false;
            bytes.push_back(v);
            value.clear();
        } else {
            value.push_back(c);
        }
    }
    return true;
}

int RunQueueCommand(const std::vector<std::string>& args, const QueueCommandEnv& env) {
    Command command(env);
    return command.Run(args);
}

int RunQueueCommand(int argc, char** argv) {
    QueueCommandEnv env;
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        env.program = slash ? slash + 1 : argv[0];
    }
    env.printers = [] {
        CupsSpooler cups;
        // No output folder: listing the printers must not tidy a running server's folder.
        FilePrinter printers(std::string(), &cups, nullptr);
        return printers.EnumPrinters(true);
    };
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    return RunQueueCommand(args, env);
}

} // namespace lpd
