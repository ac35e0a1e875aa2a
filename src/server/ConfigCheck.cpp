// The configuration check.
#include "server/ConfigCheck.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "net/HostAllowList.h"
#include "output/FilePrinter.h"
#include "print/QueueReadiness.h"
#include "server/CommandLine.h"
#include "spool/JobTypes.h"
#include "spool/QueueAdmin.h"
#include "spool/QueueConfig.h"
#include "spool/QueueStatus.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace

int RunConfigCheck(SettingsStore& store, bool explicitFile,
                   const std::function<std::vector<std::string>()>& printers, std::FILE* out) {
    int problems = 0;
    auto line = [&](const std::string& text) { std::fprintf(out, "%s\n", text.c_str()); };
    auto problem = [&](const std::string& text) {
        ++problems;
        line(text);
    };

    std::string file = store.FileName().toLocal8Bit().toStdString();
    if (!store.FileExists()) {
        if (explicitFile)
            problem("settings: " + file + " does not exist");
        else
            line("settings: " + file + " does not exist: every setting has its default");
    } else if (::access(file.c_str(), R_OK) != 0) {
        problem("settings: " + file + " cannot be read");
    } else {
        line("settings: " + file);
    }
    Settings settings;
    FrameSettings frame;
    for (const SettingsNote& note : store.ReadSettings(settings, frame)) {
        if (note.kind == SettingsNote::Kind::Replaced)
            problem("settings: " + note.text);
        else
            line("settings: " + note.text);
    }
    HostAllowList allowed;
    std::string badEntry;
    if (!allowed.Parse(settings.allow_hosts, badEntry))
        problem("settings: allow_hosts: " + Quoted(badEntry) +
                " is not an IPv4 or IPv6 address or network; the server would accept no "
                "connection");
    ::sockaddr_storage address{};
    std::string listenAddress = settings.listen_address;
    listenAddress.erase(0, listenAddress.find_first_not_of(" \t"));
    listenAddress.erase(listenAddress.find_last_not_of(" \t") + 1);
    if (!listenAddress.empty() && !ParseListenAddress(listenAddress, settings.port, address))
        problem("settings: listen_address: " + Quoted(listenAddress) +
                " is not an IPv4 or IPv6 address; the server would not listen");

    const std::string& spool = settings.spooldir;
    std::vector<std::string> names;
    struct stat spoolStat {};
    // The server makes a missing spool directory itself (and with it the first queue),
    // so on a fresh installation its absence is no fault.
    const bool spoolMissing = ::stat(spool.c_str(), &spoolStat) != 0 && errno == ENOENT;
    if (spoolMissing) {
        line("spool directory: " + spool +
             " does not exist yet: the server makes it when it starts");
    } else if (!IsDirectory(spool)) {
        problem("spool directory: " + spool + " is not a directory");
    } else if (::access(spool.c_str(), R_OK | X_OK) != 0 || !ListDirectory(spool, names)) {
        problem("spool directory: " + spool + " cannot be read");
    } else {
        line("spool directory: " + spool);
    }
    std::sort(names.begin(), names.end());

    std::vector<std::string> known;
    bool printersListed = false;
    int queues = 0;
    bool scsQueue = false;
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.' || !IsDirectory(spool + "/" + name)) continue;
        std::string dir = QueueDir(spool, name);
        std::string what = "queue " + name + ": ";
        if (++queues > MAX_QUEUES) {
            problem(what + "not used: the server takes at most " + std::to_string(MAX_QUEUES) +
                    " queues");
            continue;
        }
        if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
            problem(what + "the queue directory " + dir + " cannot be read and written");
            continue;
        }
        std::string configPath = QueueConfigPath(settings, name);
        struct stat st {};
        if (::stat(configPath.c_str(), &st) != 0) {
            problem(what + "no config file");
            continue;
        }
        std::ifstream in(configPath, std::ios::binary);
        if (!in || !S_ISREG(st.st_mode)) {
            problem(what + "the config file " + configPath + " cannot be read");
            continue;
        }
        QueueConfig config;
        LoadQueueConfig(config, settings, name);
        scsQueue = scsQueue || config.scsEbcdic != 0;
        if (!printersListed && !config.printerName.empty()) {
            known = printers();
            printersListed = true;
        }
        QueueProblem why = QueuePrintProblem(config, known);
        if (why != QueueProblem::Ready) {
            problem(what + QueueProblemText(why) +
                    (why == QueueProblem::PrinterNotFound ? ": " + Quoted(config.printerName)
                                                          : std::string()));
            continue;
        }
        std::string status;
        bool paused = ReadQueueStatus(status, spool, name) &&
                      QueueStateFromStatus(true, status) == QueueState::Paused;
        line(what + "ready, printer " + Quoted(config.printerName) + (paused ? " (paused)" : ""));
    }
    const std::string firstQueue = NormaliseQueueName(settings.first_queue);
    if (spoolMissing && IsUsableQueueName(firstQueue)) {
        line("queue " + firstQueue +
             ": made with the spool directory (setting first_queue), ready, printer: the "
             "default destination of CUPS, or \"" +
             BUILTIN_PRINTER_NAME + "\" where there is none");
    } else if (queues == 0 && (spoolMissing || IsDirectory(spool))) {
        problem("spool directory: no queue in " + spool + "; the server would take no job");
    }
    if (!settings.first_queue.empty() && !IsUsableQueueName(firstQueue))
        problem("settings: first_queue: " + Quoted(settings.first_queue) +
                " is no queue name; no queue would be made");
    if (scsQueue && ::access(settings.ebcdic_name.c_str(), R_OK) != 0)
        problem("settings: ebcdic_name: the mapping file " + settings.ebcdic_name +
                " cannot be read; SCS queues would print blanks");

    if (problems == 0)
        line("No problems found.");
    else
        line(std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " found.");
    std::fflush(out);
    return problems == 0 ? EXIT_OK : EXIT_PROBLEM;
}

} // namespace lpd
