// The queue command: list, show, add, set, remove, pause and start print queues from the
// shell. Every change goes through the same spool functions as the queue dialogs; the
// command never talks to a running server, which finds the changed folders and files
// itself (new and removed queues within a second or two, a changed definition at its
// next job and within a second for what it logs, a paused or started queue at once).
#include "server/QueueCommand.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>

#include "output/CupsSpooler.h"
#include "output/FilePrinter.h"
#include "print/QueueReadiness.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueConfig.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolJobs.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {

// A name longer than this does not come back whole from a config file (its lines are
// read in pieces of 79 characters, the letter and the line end included).
constexpr std::size_t CONFIG_NAME_MAX = CONFIG_PIECE - 2;

// The text is handed to ShellCommand by the constructor; %1 stands where the program's name goes
// and %2 where the default settings file goes. A new option needs its line here as well as its
// entries in the option tables below.
const char* const HELP =
    "Usage: %1 queue [options] COMMAND [ARGUMENTS]\n"
    "Print queues of the spool directory (setting spooldir), as the queue dialogs make them.\n"
    "\n"
    "Commands:\n"
    "  list                       every queue: state, jobs, kind and printer (or why none)\n"
    "  show NAME                  the queue's state and its whole definition\n"
    "  add NAME [DEFINITION]      a new queue, ready; without DEFINITION options: the\n"
    "                             default printer, text laid out on pages\n"
    "  set NAME DEFINITION        change a queue's definition (a queue without config file\n"
    "                             starts from a new queue's)\n"
    "  remove NAME [--force]      the queue's folder; refused while the queue holds jobs,\n"
    "                             unless --force, which removes them with it\n"
    "  pause NAME... | --all      jobs wait; the queue still accepts them\n"
    "  start NAME... | --all      jobs print again\n"
    "\n"
    "Definition options (add and set):\n"
    "  --printer PRINTER          print on a CUPS printer (as lpstat -p names it)\n"
    "  --builtin                  print on the built-in printer \"LPD PDF Output\" (PDF files)\n"
    "  --raw | --page             the job's bytes go to the printer unchanged | text is\n"
    "                             laid out on pages\n"
    "  --scs | --no-scs           the hosts send AS/400 SCS print data in EBCDIC, or not\n"
    "  --translate IN=OUT         translate byte IN to the bytes OUT (hexadecimal, up to\n"
    "                             five, separated by commas; none drops the byte); may be\n"
    "                             given again; turns the translation table on\n"
    "  --no-translate             turns the translation table off (its entries stay)\n"
    "  --encoding ENCODING        text of page queues: codepage, utf-8 or auto\n"
    "  --wrap | --no-wrap         long lines wrap, or are cut at the paper's edge\n"
    "  --documents | --no-documents\n"
    "                             PDF, PostScript and PCL jobs print as those documents,\n"
    "                             or are laid out as text\n"
    "  --banner | --no-banner     a banner page before each job, or none\n"
    "\n"
    "Options:\n"
    "  --config FILE              the settings file whose spooldir is used (default:\n"
    "                             %2)\n"
    "  --spooldir DIR             this spool directory instead of the setting's\n"
    "  --json                     list and show: the result as JSON, for scripts\n"
    "  -h, --help                 this help\n"
    "\n"
    "Queue names are trimmed and folded to lower case, as clients send them; a name may\n"
    "not hold a blank, a control character, '/', '\\' or ':', nor begin with '.', and has\n"
    "at most 254 bytes. Jobs: %1 jobs, %1 cancel.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

// The letter ties a row to a line of the formatted definition: LinesOf files each line's value
// under its first character, and Show and Set look it up by that character.
struct Field {
    char letter;
    const char* label; // what `show` calls the line
    const char* key;   // its name in JSON
};

// Every line of a config file, in the file's order, for `show` and `set`.
const Field FIELDS[] = {
    {'P', "printer", "printer"},
    {'T', "top margin (dots)", "top_margin"},
    {'L', "left margin (dots)", "left_margin"},
    {'B', "bottom margin (dots)", "bottom_margin"},
    {'F', "font", "font"},
    {'S', "font size", "font_size"},
    {'W', "font weight", "font_weight"},
    {'I', "italic", "italic"},
    {'A', "character set", "character_set"},
    {'H', "landscape", "landscape"},
    {'C', "lines per page", "lines_per_page"},
    {'D', "banner font", "banner_font"},
    {'E', "banner font size", "banner_font_size"},
    {'G', "banner font weight", "banner_font_weight"},
    {'J', "banner italic", "banner_italic"},
    {'K', "banner page", "banner_page"},
    {'R', "raw", "raw"},
    {'M', "translation", "translation"},
    {'X', "SCS/EBCDIC", "scs"},
    {'U', "text encoding", "text_encoding"},
    {'V', "documents as documents", "documents"},
    {'N', "wrap long lines", "wrap"},
};

// Null for a letter that has no row in FIELDS; Show then leaves that line out of its JSON.
const Field* FieldOf(char letter) {
    for (const Field& f : FIELDS)
        if (f.letter == letter) return &f;
    return nullptr;
}

// The field lines of a definition as a config file holds them after a save ("PLaser"),
// by letter, and the translation lines in index order.
struct ConfigLines {
    // The value without its letter: the line "PLaser" is stored as "Laser" under 'P'. If a letter
    // came twice, the later line would win.
    std::map<char, std::string> fields;
    // These lines keep their leading '*', and a line's position is used as the entry's index by
    // Show, so none may be dropped or reordered.
    std::vector<std::string> translation;
};

// Splits the text a save would write instead of reading the members of the config, so what Show
// prints and what Set reports as changed have the form of the file. Empty lines and lines starting
// with '#' are passed over.
ConfigLines LinesOf(const QueueConfig& config) {
    ConfigLines out;
    const std::string text = FormatQueueConfig(config);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // A last line without a line end still counts: end becomes the text's size, pos goes one
        // past it, and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '*')
            out.translation.push_back(line);
        else
            out.fields[line[0]] = line.substr(1);
    }
    return out;
}

// The entries of the translation table that do not give back their own byte.
std::vector<int> TranslatingEntries(const QueueConfig& config) {
    const TranslationTable identity = IdentityTranslation();
    std::vector<int> out;
    for (int i = 0; i < TRANSLATION_ENTRIES; ++i) {
        const TranslationEntry& e = config.translation[std::size_t(i)];
        const TranslationEntry& same = identity[std::size_t(i)];
        // The number of bytes is compared first, so an entry that drops its byte or gives several
        // is found by its count alone. With equal counts the first byte decides: entry 41 giving
        // 42 is listed, entry 41 giving 41 is not. The first byte is only looked at when the entry
        // has one.
        if (e.count != same.count || (e.count > 0 && e.bytes[0] != same.bytes[0])) out.push_back(i);
    }
    return out;
}

// The words appear both in the table and in the JSON, so scripts may depend on them. Every state
// other than Online and Paused reads as Error.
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

// SCS hides the word "translated" even when the translation table is switched on: a config with
// rawMode 0, scsEbcdic 1 and useTranslation 1 gives "page SCS", and without SCS the same config
// gives "page translated".
std::string KindText(const QueueConfig& config) {
    std::string kind = config.rawMode ? "raw" : "page";
    if (config.scsEbcdic) kind += " SCS";
    if (config.useTranslation && !config.scsEbcdic) kind += " translated";
    return kind;
}

// The words are ones that --encoding accepts, so a value read from the JSON can be given back to
// set. Any value that is neither UTF-8 nor automatic is shown as codepage.
const char* EncodingName(int32_t encoding) {
    switch (encoding) {
    case TEXT_UTF8:
        return "utf-8";
    case TEXT_AUTOMATIC:
        return "auto";
    default:
        return "codepage";
    }
}

// Names and paths are kept as bytes in the local encoding, the one Execute uses for its arguments;
// converting here with another encoding would make a name with accents point to a different file.
QString Q(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

// One or two hexadecimal digits of either case, giving 0 to 255; -1 for an empty text, a third
// digit or any other character. "0a" is worked out as 0, then 0 * 16 + 10 = 10. The limit of two
// digits is what keeps the result within one byte.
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

// A switch given on or off on the command line, or not at all.
struct Switch {
    const char* on;
    const char* off;
    // The config member the pair sets: 1 for the name in on, 0 for the name in off.
    int32_t QueueConfig::*field;
};

// AddOptions registers both names of each row and ReadDefinition turns them into values, so a new
// row works in both. Its names must also stand in the DEFINITION list in Execute, or add and set
// refuse them.
const Switch SWITCHES[] = {
    {"raw", "page", &QueueConfig::rawMode},
    {"scs", "no-scs", &QueueConfig::scsEbcdic},
    {"wrap", "no-wrap", &QueueConfig::wrapLines},
    {"documents", "no-documents", &QueueConfig::passDocuments},
    {"banner", "no-banner", &QueueConfig::bannerPage},
};

// What the definition options of add and set ask for.
struct Definition {
    // Empty when neither option was given, which is different from an empty name: ApplyTo then
    // leaves the config's printer alone, and Add picks one itself.
    std::optional<std::string> printer; // --printer, or the built-in one for --builtin
    // The members to set with their new values. A switch that was not given has no entry here, so
    // it cannot reset what the queue already has.
    std::vector<std::pair<int32_t QueueConfig::*, int32_t>> values;
    std::vector<std::pair<int, std::vector<int>>> translations;
    // Set refuses to run without it; Add does not ask, since a new queue can be made from the
    // defaults alone.
    bool given = false; // any definition option at all

    // Writes only what the options named over a config that is already filled, by NewQueueDefaults
    // or from the queue's file. Everything else keeps its value, which lets set change one line of
    // a definition.
    void ApplyTo(QueueConfig& config) const {
        if (printer) config.printerName = *printer;
        for (const auto& [field, value] : values)
            config.*field = value;
        // Entries are applied in the order of the command line, so when the same byte is
        // translated twice the last one holds. The index and the number of bytes were limited by
        // ParseTranslateOption; they are not checked again here.
        for (const auto& [index, bytes] : translations) {
            TranslationEntry& e = config.translation[std::size_t(index)];
            e.count = uint8_t(bytes.size());
            // The old bytes are cleared first, so an entry that gets shorter keeps nothing of its
            // former value behind the new count.
            e.bytes = {};
            for (std::size_t b = 0; b < bytes.size(); ++b)
                e.bytes[b] = uint8_t(bytes[b]);
        }
    }
};

class QueueCommand : public ShellCommand {
  public:
    explicit QueueCommand(const QueueCommandEnv& env) : ShellCommand(env, "queue", HELP) {}

  protected:
    // The parser learns the options of all the commands at once, because the command word is only
    // known after parsing. Which of them a given command takes is decided later by OnlyOptions.
    void AddOptions(QCommandLineParser& p) override {
        p.addOption({QStringLiteral("printer"), QStringLiteral("A CUPS printer."),
                     QStringLiteral("printer")});
        p.addOption(
            {QStringLiteral("translate"), QStringLiteral("IN=OUT"), QStringLiteral("in=out")});
        p.addOption({QStringLiteral("encoding"), QStringLiteral("The text encoding."),
                     QStringLiteral("encoding")});
        // These options have no value name, which makes them plain flags for QCommandLineParser;
        // the three above take a value.
        for (const char* flag : {"builtin", "no-translate", "force", "all"})
            p.addOption({QString::fromLatin1(flag), QString::fromLatin1(flag)});
        for (const Switch& s : SWITCHES) {
            p.addOption({QString::fromLatin1(s.on), QString::fromLatin1(s.on)});
            p.addOption({QString::fromLatin1(s.off), QString::fromLatin1(s.off)});
        }
    }
    int Execute(const QCommandLineParser& parser) override;

  private:
    // Each option given that `command` does not take is a usage error.
    bool OnlyOptions(const QCommandLineParser& parser, const std::string& command,
                     const std::vector<std::string>& allowed);
    // The definition options; QUEUE_EXIT_OK, or the status of what was wrong (said).
    int ReadDefinition(const QCommandLineParser& parser, Definition& out);
    // The printer a definition names, known to the spooler or not (a warning).
    void CheckPrinter(const std::string& printer);
    std::string StateText(const std::string& name, QueueState* state = nullptr);
    int JobCount(const std::string& name);

    int List(bool json);
    int Show(const std::string& name, bool json);
    int Add(const std::string& name, const Definition& definition);
    int Set(const std::string& name, const Definition& definition);
    int Remove(const std::string& name, bool force);
    int SetState(std::vector<std::string> names, bool all, QueueState state);
};

// Stops at the first option that does not belong to the command and names it. Without this check
// an option such as --force on pause would be accepted by the parser and silently do nothing.
bool QueueCommand::OnlyOptions(const QCommandLineParser& parser, const std::string& command,
                               const std::vector<std::string>& allowed) {
    // The parser reports an option by the name it was given with, so both the short and the long
    // form of help are listed.
    static const std::vector<std::string> common = {"config", "spooldir", "h", "help"};
    for (const QString& option : parser.optionNames()) {
        const std::string o = option.toStdString();
        if (std::find(common.begin(), common.end(), o) != common.end() ||
            std::find(allowed.begin(), allowed.end(), o) != allowed.end())
            continue;
        Usage("%s does not take --%s", command.c_str(), o.c_str());
        return false;
    }
    return true;
}

// Turns the options into a Definition without touching any file, so a wrong option is refused
// before the spool directory is even looked up. On a status other than QUEUE_EXIT_OK, out may be
// partly filled and must not be applied.
int QueueCommand::ReadDefinition(const QCommandLineParser& parser, Definition& out) {
    const bool printer = parser.isSet(QStringLiteral("printer"));
    const bool builtin = parser.isSet(QStringLiteral("builtin"));
    if (printer && builtin) {
        Usage("--printer and --builtin exclude each other");
        return QUEUE_EXIT_USAGE;
    }
    if (printer) {
        const std::string name =
            parser.value(QStringLiteral("printer")).toLocal8Bit().toStdString();
        // An empty value is refused here because an empty printer name means a queue without a
        // printer, which keeps its jobs.
        if (name.empty()) {
            Usage("--printer needs a printer name");
            return QUEUE_EXIT_USAGE;
        }
        // The size is counted in bytes of the local encoding, as the name is written to the file,
        // so a name with accents may reach the limit with fewer letters.
        if (name.size() > CONFIG_NAME_MAX) {
            return Fail("printer names are limited to %zu characters", CONFIG_NAME_MAX);
        }
        out.printer = name;
    }
    if (builtin) out.printer = BUILTIN_PRINTER_NAME;
    for (const Switch& s : SWITCHES) {
        const bool on = parser.isSet(QString::fromLatin1(s.on));
        const bool off = parser.isSet(QString::fromLatin1(s.off));
        if (on && off) {
            Usage("--%s and --%s exclude each other", s.on, s.off);
            return QUEUE_EXIT_USAGE;
        }
        // Three cases come out of the two flags: --wrap stores 1, --no-wrap stores 0, and neither
        // stores nothing and leaves the queue's setting as it is.
        if (on || off) out.values.emplace_back(s.field, on ? 1 : 0);
    }
    const QStringList specs = parser.values(QStringLiteral("translate"));
    const bool noTranslate = parser.isSet(QStringLiteral("no-translate"));
    // The two contradict each other because --translate also switches the table on.
    if (!specs.isEmpty() && noTranslate) {
        Usage("--translate and --no-translate exclude each other");
        return QUEUE_EXIT_USAGE;
    }
    for (const QString& s : specs) {
        const std::string spec = s.toLocal8Bit().toStdString();
        int index = 0;
        std::vector<int> bytes;
        if (!ParseTranslateOption(spec, index, bytes)) {
            Usage("--translate %s: want IN=OUT, such as 0a=0d,0a", spec.c_str());
            return QUEUE_EXIT_USAGE;
        }
        out.translations.emplace_back(index, bytes);
    }
    // For --translate 0a=0d,0a the definition holds entry 10 with the bytes 13 and 10, and
    // useTranslation 1. For --no-translate it holds only useTranslation 0, so the entries stay in
    // the file and can be switched on again.
    if (!specs.isEmpty() || noTranslate)
        out.values.emplace_back(&QueueConfig::useTranslation, noTranslate ? 0 : 1);
    if (parser.isSet(QStringLiteral("encoding"))) {
        const std::string e = parser.value(QStringLiteral("encoding")).toLower().toStdString();
        // -1 marks a word that is not known and is refused below; it never reaches the config.
        const int32_t encoding = e == "codepage"                   ? TEXT_CODE_PAGE
                                 : e == "utf-8" || e == "utf8"     ? TEXT_UTF8
                                 : e == "auto" || e == "automatic" ? TEXT_AUTOMATIC
                                                                   : -1;
        if (encoding < 0) {
            Usage("--encoding %s: want codepage, utf-8 or auto", e.c_str());
            return QUEUE_EXIT_USAGE;
        }
        out.values.emplace_back(&QueueConfig::textEncoding, encoding);
    }
    // Must come after all the options are read, as it looks at what they left in the definition.
    out.given = out.printer || !out.values.empty() || !out.translations.empty();
    return QUEUE_EXIT_OK;
}

// Only warns: the queue is written with that name all the same, so a queue can be defined before
// its printer is. The callers leave out the built-in printer.
void QueueCommand::CheckPrinter(const std::string& printer) {
    const std::vector<std::string>& known = Printers();
    if (std::find(known.begin(), known.end(), printer) == known.end())
        Warn("no printer \"%s\" is known now; the queue's jobs wait until there is one",
             printer.c_str());
}

// Reads the status file anew on each call and returns its text for people, without the first
// character and the line ends. A caller that also wants the state passes a pointer and gets both
// from the same reading.
std::string QueueCommand::StateText(const std::string& name, QueueState* state) {
    std::string text;
    bool read = ReadQueueStatus(text, SpoolDir(), name);
    // The state is worked out before the text is cut, because the first character, removed below,
    // belongs to what QueueStateFromStatus is given.
    if (state) *state = QueueStateFromStatus(read, text);
    if (read && !text.empty()) text = text.substr(1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Counts the jobs found in the queue's folder, not those in a server's job table, so the number is
// right with no server running. It is a snapshot: jobs may arrive or end right after it.
int QueueCommand::JobCount(const std::string& name) {
    std::vector<SpoolJob> jobs;
    ListSpoolJobs(SpoolDir(), name, jobs);
    return int(jobs.size());
}

// One pass over the queues fills both the table rows and the JSON array; only the end of the
// method decides which of them is printed.
int QueueCommand::List(bool json) {
    QueueTable queues;
    std::vector<RefusedFolder> refused;
    // Folders that ScanQueues turned down are reported as warnings, in the JSON mode too, so that
    // an operator learns why a folder does not show up as a queue.
    ScanQueues(queues, SpoolDir(), &refused);
    for (const RefusedFolder& f : refused)
        Warn("the folder \"%s\" is not a queue: %s", Shown(f.name).c_str(), f.why.c_str());
    QJsonArray array;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < queues.Count(); ++i) {
        const std::string& name = queues.At(i).name;
        QueueConfig config;
        LoadQueueConfig(config, GetSettings(), name);
        // LoadQueueConfig fills the config either way, so whether a file exists has to be asked
        // separately; QueueHoldReason needs it to word its reason.
        const bool hasFile = QFileInfo::exists(Q(QueueConfigPath(GetSettings(), name)));
        const QueueProblem problem = QueuePrintProblem(config, Printers());
        // A queue that cannot print holds its jobs: the list says why.
        std::string printer = config.printerName;
        switch (problem) {
        case QueueProblem::Ready:
            break;
        case QueueProblem::NoPrinter:
            printer = "(none: jobs are kept)";
            break;
        case QueueProblem::PrinterNotFound:
            printer += " (printer not found: jobs wait)";
            break;
        }
        const int jobs = JobCount(name);
        rows.push_back(
            {name, StateName(queues.At(i).state), std::to_string(jobs), KindText(config), printer});
        QJsonObject q;
        q[QStringLiteral("name")] = Q(name);
        q[QStringLiteral("state")] = QString::fromLatin1(StateName(queues.At(i).state));
        q[QStringLiteral("jobs")] = jobs;
        q[QStringLiteral("raw")] = config.rawMode != 0;
        q[QStringLiteral("scs")] = config.scsEbcdic != 0;
        q[QStringLiteral("translation")] = config.useTranslation != 0;
        // The name as the definition holds it, without the remarks that the table's last column
        // may carry; the reason goes into "problem" instead.
        q[QStringLiteral("printer")] = Q(config.printerName);
        // An empty reason becomes a JSON null, so a script can test "problem" without comparing
        // texts.
        const std::string why = QueueHoldReason(problem, config, hasFile);
        q[QStringLiteral("problem")] = why.empty() ? QJsonValue() : QJsonValue(Q(why));
        array.append(q);
    }
    // With no queues the JSON is an empty array and not the sentence below, so a script can always
    // parse the output.
    if (json) {
        OutJson(array);
        return QUEUE_EXIT_OK;
    }
    if (rows.empty()) {
        Out("No print queues in %s\n", SpoolDir().c_str());
        return QUEUE_EXIT_OK;
    }
    // Starts at the length of the heading QUEUE and grows to the longest name: with queues "lp"
    // and "accounting" the column is 10 wide.
    std::size_t width = 5;
    for (const auto& r : rows)
        width = std::max(width, r[0].size());
    Out("%-*s  %-6s  %4s  %-15s  %s\n", int(width), "QUEUE", "STATE", "JOBS", "KIND", "PRINTER");
    for (const auto& r : rows)
        Out("%-*s  %-6s  %4s  %-15s  %s\n", int(width), r[0].c_str(), r[1].c_str(), r[2].c_str(),
            r[3].c_str(), r[4].c_str());
    return QUEUE_EXIT_OK;
}

int QueueCommand::Show(const std::string& name, bool json) {
    if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
    QueueState state;
    // This call also sets state, which has no value before it.
    const std::string status = StateText(name, &state);
    const int jobs = JobCount(name);
    const std::string path = QueueConfigPath(GetSettings(), name);
    const bool hasFile = QFileInfo::exists(Q(path));
    QueueConfig config;
    LoadQueueConfig(config, GetSettings(), name);
    const QueueProblem problem = QueuePrintProblem(config, Printers());
    // The same config feeds both lists: lines for the values as a save would write them,
    // translating for the table entries worth showing.
    const ConfigLines lines = LinesOf(config);
    const std::vector<int> translating = TranslatingEntries(config);

    if (json) {
        QJsonObject q;
        q[QStringLiteral("name")] = Q(name);
        q[QStringLiteral("folder")] = Q(QueueDir(SpoolDir(), name));
        q[QStringLiteral("status")] = Q(status);
        q[QStringLiteral("state")] = QString::fromLatin1(StateName(state));
        q[QStringLiteral("jobs")] = jobs;
        const std::string why = QueueHoldReason(problem, config, hasFile);
        q[QStringLiteral("problem")] = why.empty() ? QJsonValue() : QJsonValue(Q(why));
        // A queue without a file gets a null "config", so a script does not take the values
        // LoadQueueConfig supplied for a definition someone made.
        if (!hasFile) {
            q[QStringLiteral("config")] = QJsonValue();
        } else {
            QJsonObject c;
            for (const auto& [letter, value] : lines.fields) {
                const Field* f = FieldOf(letter);
                if (!f) continue;
                // The printer and the two fonts are names and stay texts, the encoding becomes its
                // word, and the other lines are numbers: the line "S10" is stored as font_size 10.
                // A new line that holds text must be added to this test, or toInt turns it into 0.
                if (letter == 'P' || letter == 'F' || letter == 'D')
                    c[QString::fromLatin1(f->key)] = Q(value);
                else if (letter == 'U')
                    c[QString::fromLatin1(f->key)] =
                        QString::fromLatin1(EncodingName(config.textEncoding));
                else
                    c[QString::fromLatin1(f->key)] = Q(value).toInt();
            }
            QJsonObject table;
            // Keys and values are two hexadecimal digits, so a line feed sent as carriage return
            // and line feed reads "0a": ["0d", "0a"]. An entry that drops its byte has an empty
            // array.
            for (int i : translating) {
                const TranslationEntry& e = config.translation[std::size_t(i)];
                QJsonArray out;
                for (int b = 0; b < e.count; ++b)
                    out.append(QString::asprintf("%02x", e.bytes[std::size_t(b)]));
                table[QString::asprintf("%02x", i)] = out;
            }
            c[QStringLiteral("translate")] = table;
            q[QStringLiteral("config")] = c;
        }
        OutJson(q);
        return QUEUE_EXIT_OK;
    }

    Out("queue   %s\nfolder  %s\nstatus  %s (%s)\njobs    %d\n", name.c_str(),
        QueueDir(SpoolDir(), name).c_str(), status.c_str(), StateName(state), jobs);
    // The status and the job count are still shown for such a queue; the output ends here because
    // there is no definition to print.
    if (!hasFile) {
        Out("config  none: the queue has no printer, its jobs are kept\n");
        return QUEUE_EXIT_OK;
    }
    Out("prints  %s\n", QueueProblemText(problem));
    // The definition as the file holds it after a save, each line with what it means;
    // of the translation table only the entries that translate.
    for (const Field& f : FIELDS) {
        // Goes by FIELDS and not by the map, so the lines come in the file's order instead of
        // alphabetical order.
        auto it = lines.fields.find(f.letter);
        if (it != lines.fields.end()) Out("%-24s %c%s\n", f.label, f.letter, it->second.c_str());
    }
    // The entry's index is also the position of its line in lines.translation, which holds because
    // LinesOf keeps the '*' lines in order.
    for (int i : translating)
        Out("%-24s %s\n", "translate", lines.translation[std::size_t(i)].c_str());
    return QUEUE_EXIT_OK;
}

// Checks everything that can be checked first, then makes the folder, then its files, and last
// hands them to the spool owner. A failure up to the folder leaves no queue behind, and one while
// writing the files takes the folder away again.
int QueueCommand::Add(const std::string& given, const Definition& definition) {
    const std::string name = NormaliseQueueName(given);
    // The name is tested after it was normalised, so one made of blanks only is caught here too.
    if (name.empty()) return Usage("add needs a queue name");
    if (const char* problem = QueueNameProblem(name))
        return Fail("\"%s\" cannot be a queue name: %s", Shown(name).c_str(), problem);

    // The queues are counted before anything is made, so a full spool directory is left as it was.
    QueueTable queues;
    ScanQueues(queues, SpoolDir());
    if (queues.Count() >= MAX_QUEUES)
        return Fail("%s holds %d queues already, as many as the server uses", SpoolDir().c_str(),
                    MAX_QUEUES);

    // Stays empty when no printer was named and none is known; the queue is then made without one
    // and says so in its message.
    std::string printer;
    if (definition.printer) {
        printer = *definition.printer;
        if (printer != BUILTIN_PRINTER_NAME) CheckPrinter(printer);
    } else if (!Printers().empty()) {
        printer = Printers().front();
    }
    // The defaults have to be set first: in the other order they would overwrite the options.
    QueueConfig config = NewQueueDefaults(printer);
    definition.ApplyTo(config);

    // The spool directory is made as the server makes it (one level).
    ::mkdir(SpoolDir().c_str(), 0755);
    // The result of mkdir is not looked at, because it also fails when the directory is already
    // there, the usual case. If the directory could not be made for another reason, making the
    // queue's folder in it fails and is reported here.
    switch (MakeQueueDirectory(SpoolDir(), name)) {
    case MakeQueueResult::Made:
        break;
    case MakeQueueResult::Exists:
        return Fail("a queue named \"%s\" exists already", name.c_str());
    case MakeQueueResult::CannotMake:
        return Fail("cannot make %s: %s", QueueDir(SpoolDir(), name).c_str(), std::strerror(errno));
    }
    if (!WriteNewQueueFiles(config, GetSettings(), name)) {
        // Kept before the clean-up below, whose own system calls may change errno and with it the
        // reason the operator is told.
        int error = errno;
        RemoveQueueDirectory(SpoolDir(), name);
        return Fail("cannot write the files of queue \"%s\": %s", name.c_str(),
                    std::strerror(error));
    }
    // What this command makes belongs at first to the user who runs it, often root; the folder,
    // the definition and the status file are each handed over, since giving away a folder does not
    // change the files' owner.
    GiveToSpoolOwner(QueueDir(SpoolDir(), name));
    GiveToSpoolOwner(QueueConfigPath(GetSettings(), name));
    GiveToSpoolOwner(SpoolPath(SpoolDir(), name, "status"));
    Out("queue %s added: %s, %s\n", name.c_str(), printer.empty() ? "no printer" : printer.c_str(),
        KindText(config).c_str());
    return QUEUE_EXIT_OK;
}

// Loads the present definition, applies the options to it and saves the whole, then prints the
// difference line by line. Nothing is written when the result would be the same file.
int QueueCommand::Set(const std::string& name, const Definition& definition) {
    if (!definition.given) return Usage("set needs an option that changes the queue");
    if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
    const std::string path = QueueConfigPath(GetSettings(), name);
    const bool hasFile = QFileInfo::exists(Q(path));
    // A definition that cannot be read would load as the empty one and be saved so.
    if (hasFile && !std::ifstream(path)) return Fail("cannot read %s", path.c_str());
    QueueConfig config;
    // A queue without a definition gets a new queue's, with no printer unless named.
    if (hasFile)
        LoadQueueConfig(config, GetSettings(), name);
    else
        config = NewQueueDefaults(std::string());
    // A copy from before the options, used to find out whether anything changed and to print the
    // old values.
    const QueueConfig before = config;
    if (definition.printer && *definition.printer != BUILTIN_PRINTER_NAME)
        CheckPrinter(*definition.printer);
    definition.ApplyTo(config);
    // Compares the texts that would be saved, so --wrap on a queue that wraps already leaves the
    // file and its time stamp alone. A queue without a file is saved in any case, since the file
    // itself is new.
    if (hasFile && FormatQueueConfig(config) == FormatQueueConfig(before)) {
        Out("queue %s: nothing changed\n", name.c_str());
        return QUEUE_EXIT_OK;
    }
    if (!SaveQueueConfig(config, GetSettings(), name))
        return Fail("cannot write %s: %s", path.c_str(), std::strerror(errno));
    GiveToSpoolOwner(path);

    if (!hasFile)
        Out("queue %s had no config file: it has a new queue's definition now\n", name.c_str());
    Out("queue %s changed:\n", name.c_str());
    // Without a file the comparison starts from an empty config, so the report shows the values
    // the new definition brings and not only those named in the options.
    const ConfigLines was = LinesOf(hasFile ? before : QueueConfig{});
    const ConfigLines now = LinesOf(config);
    for (const Field& f : FIELDS) {
        // A line that is missing on one side counts as an empty value, so it is reported as a
        // change when the other side has one.
        auto a = was.fields.find(f.letter), b = now.fields.find(f.letter);
        const std::string from = a == was.fields.end() ? std::string() : a->second;
        const std::string to = b == now.fields.end() ? std::string() : b->second;
        if (from != to) Out("  %s: %s -> %s\n", f.label, from.c_str(), to.c_str());
    }
    // Entries are compared by position, and only the new line is shown: after --translate 0a=0d,0a
    // on an untouched table that is the one line for this entry.
    for (std::size_t i = 0; i < now.translation.size(); ++i)
        if (i >= was.translation.size() || was.translation[i] != now.translation[i])
            Out("  translate: %s\n", now.translation[i].c_str());
    return QUEUE_EXIT_OK;
}

// With jobs in the queue only --force gets past the check; an empty queue goes without it.
int QueueCommand::Remove(const std::string& name, bool force) {
    if (!NeedQueue(name)) return QUEUE_EXIT_FAILED;
    // Counted before the folder goes, as the closing message still needs the number.
    const int jobs = JobCount(name);
    if (jobs > 0 && !force)
        return Fail("queue %s holds %d job%s: cancel them first (%s cancel %s --all), or give "
                    "--force to remove them with the queue",
                    name.c_str(), jobs, jobs == 1 ? "" : "s", Env().program.c_str(), name.c_str());
    if (!RemoveQueueDirectory(SpoolDir(), name))
        return Fail("cannot remove %s: %s (a job still arriving leaves hidden files there)",
                    QueueDir(SpoolDir(), name).c_str(), std::strerror(errno));
    Out("queue %s removed with %d job%s\n", name.c_str(), jobs, jobs == 1 ? "" : "s");
    return QUEUE_EXIT_OK;
}

// Takes the names by value because --all adds the scanned ones to them; Execute makes sure the
// list is empty in that case. With --all and no queues nothing is written and the status is
// QUEUE_EXIT_OK.
int QueueCommand::SetState(std::vector<std::string> names, bool all, QueueState state) {
    if (all) {
        QueueTable queues;
        ScanQueues(queues, SpoolDir());
        for (int i = 0; i < queues.Count(); ++i)
            names.push_back(queues.At(i).name);
    }
    // A failure is remembered and the loop goes on, so one wrong name does not keep the other
    // queues from being paused. A later success does not set it back: "pause a nosuch b" pauses a
    // and b and still ends with the failed status.
    int rc = QUEUE_EXIT_OK;
    for (const std::string& name : names) {
        if (!NeedQueue(name)) {
            rc = QUEUE_EXIT_FAILED;
            continue;
        }
        if (!WriteQueueStatus(SpoolDir(), name, state)) {
            rc = Fail("cannot write the status of queue \"%s\": %s", name.c_str(),
                      std::strerror(errno));
            continue;
        }
        GiveToSpoolOwner(SpoolPath(SpoolDir(), name, "status"));
        // The text is read back from the status file, so the line shows what is really stored
        // there.
        Out("%s: %s\n", name.c_str(), StateText(name).c_str());
    }
    return rc;
}

// Each command goes through the same order: its options, the number of operands, the definition if
// it takes one, then LoadSpoolDir, then the work. Wrong usage is thus reported without the
// settings being needed, and the methods called at the end can rely on SpoolDir and GetSettings.
int QueueCommand::Execute(const QCommandLineParser& parser) {
    std::vector<std::string> args;
    for (const QString& a : parser.positionalArguments())
        args.push_back(a.toLocal8Bit().toStdString());
    if (args.empty())
        return Usage("a command is missing: list, show, add, set, remove, pause or start");
    const std::string command = args[0];
    args.erase(args.begin());
    // The names add and set take, used by OnlyOptions; it holds both sides of every row in
    // SWITCHES.
    static const std::vector<std::string> DEFINITION = {
        "printer", "builtin",   "raw",       "page",         "scs",
        "no-scs",  "wrap",      "no-wrap",   "documents",    "no-documents",
        "banner",  "no-banner", "translate", "no-translate", "encoding"};

    if (command == "list") {
        if (!OnlyOptions(parser, command, {"json"})) return QUEUE_EXIT_USAGE;
        if (!args.empty()) return Usage("list takes no operand");
        if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
        return List(Json(parser));
    }
    if (command == "show") {
        if (!OnlyOptions(parser, command, {"json"})) return QUEUE_EXIT_USAGE;
        if (args.size() != 1) return Usage("show takes one queue name");
        if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
        return Show(args[0], Json(parser));
    }
    if (command == "add" || command == "set") {
        if (!OnlyOptions(parser, command, DEFINITION)) return QUEUE_EXIT_USAGE;
        if (args.size() > 1) return Usage("%s takes one queue name", command.c_str());
        if (args.empty()) return Usage("%s needs a queue name", command.c_str());
        Definition definition;
        // Has to come before the spool directory is loaded, and its status is passed on as it is,
        // because it may be a usage error or a plain failure.
        if (int rc = ReadDefinition(parser, definition); rc != QUEUE_EXIT_OK) return rc;
        if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
        return command == "add" ? Add(args[0], definition) : Set(args[0], definition);
    }
    if (command == "remove") {
        if (!OnlyOptions(parser, command, {"force"})) return QUEUE_EXIT_USAGE;
        if (args.size() != 1) return Usage("remove takes one queue name");
        if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
        return Remove(args[0], parser.isSet(QStringLiteral("force")));
    }
    if (command == "pause" || command == "start") {
        if (!OnlyOptions(parser, command, {"all"})) return QUEUE_EXIT_USAGE;
        const bool all = parser.isSet(QStringLiteral("all"));
        // True in the two wrong cases: no --all and no names (false == false), and --all together
        // with names (true == true).
        if (all == !args.empty()) return Usage("name the queues, or give --all");
        if (!LoadSpoolDir(parser)) return QUEUE_EXIT_FAILED;
        return SetState(args, all, command == "pause" ? QueueState::Paused : QueueState::Online);
    }
    return Usage("unknown command %s", command.c_str());
}

} // namespace

// Takes one IN=OUT pair apart: "0a=0d,0a" gives index 10 and the bytes 13 and 10, and "0a=" gives
// no bytes, which drops the byte. On false, index and bytes may already have been changed and are
// not to be used.
bool ParseTranslateOption(const std::string& spec, int& index, std::vector<int>& bytes) {
    const std::size_t eq = spec.find('=');
    if (eq == std::string::npos) return false;
    index = HexValue(spec.substr(0, eq));
    if (index < 0) return false;
    bytes.clear();
    std::string value;
    // The added comma ends the last value as well, so the loop needs no second copy of its code
    // after it.
    const std::string rest = spec.substr(eq + 1) + ",";
    for (char c : rest) {
        if (c == ',' || c == ' ') {
            // Separators in a row, such as a comma and a blank, count as one; this also lets "0a="
            // pass with an empty list.
            if (value.empty()) continue;
            int v = HexValue(value);
            // The count is tested before the value is added, so the list never grows beyond what
            // an entry's byte array takes.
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
    QueueCommand command(env);
    return command.Run(args);
}

// The program's name is the last part of the path it was started with: /usr/bin/vlpd gives vlpd,
// which the messages use in their commands. With a null argv0 the environment's own default stays.
QueueCommandEnv ProgramCommandEnv(const char* argv0) {
    QueueCommandEnv env;
    if (argv0) {
        const char* slash = std::strrchr(argv0, '/');
        env.program = slash ? slash + 1 : argv0;
    }
    // Only a function is stored, so the print system is not asked until a command wants the
    // printers. The spooler is declared before the FilePrinter that gets its address, so it also
    // outlives it.
    env.printers = [] {
        CupsSpooler cups;
        // No output folder: listing the printers must not tidy a running server's folder.
        FilePrinter printers(std::string(), &cups, nullptr);
        return printers.EnumPrinters(true);
    };
    return env;
}

int RunQueueCommand(int argc, char** argv) {
    const QueueCommandEnv env = ProgramCommandEnv(argc > 0 ? argv[0] : nullptr);
    std::vector<std::string> args;
    // Skips the program's name and the word that chose this command: for "vlpd queue list --json"
    // the arguments are "list" and "--json".
    for (int i = 2; i < argc; ++i)
        args.emplace_back(argv[i]);
    return RunQueueCommand(args, env);
}

} // namespace lpd
