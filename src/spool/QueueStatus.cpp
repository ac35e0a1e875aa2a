// Queue status files and listings. The listing is built from the control files in the
// queue's directory, not from the job table, so it shows reloaded and unclaimed jobs too.
#include "spool/QueueStatus.h"

#include <cstdio>
#include <cstring>

#include "os/AtomicFile.h"
#include "spool/ControlFile.h"
#include "spool/SpoolPaths.h"

namespace lpd {

const char* const ANY_QUEUE = "anyqueue";
const char* const STATUS_CANNOT_OPEN = "Cannot open status file for the given print queue\n";

namespace {
constexpr std::size_t STATUS_LINE_MAX = 79; // status text read back
constexpr int LISTING_ENTRIES_MAX = 2000;   // directory entries looked at per listing

const char* StatusText(QueueState state) {
    switch (state) {
    case QueueState::Online:
        return "0Printer is ready";
    case QueueState::Paused:
        return "1Printer is paused";
    default:
        return "2Printer in error state";
    }
}
} // namespace

bool WriteQueueStatus(const std::string& spooldir, const std::string& queue, QueueState state) {
    if (!IsPlainName(queue)) return false;
    // Replaced whole, so that a reader (the server's periodic check, a listing) never
    // finds it empty, which would read as ready; and synced, since a queue paused before a
    // power cut stays paused after it. The state changes by the operator's hand only.
    return WriteFileAtomically(SpoolPath(spooldir, queue, "status"), StatusText(state),
                               FileSync::PowerLoss, {.partialName = "status.new"});
}

bool ReadQueueStatus(std::string& text, const std::string& spooldir, const std::string& queue) {
    std::FILE* f = IsPlainName(queue)
                       ? std::fopen(SpoolPath(spooldir, queue, "status").c_str(), "rb")
                       : nullptr;
    if (!f) {
        text = STATUS_CANNOT_OPEN;
        return false;
    }
    text.clear();
    int c;
    while (text.size() < STATUS_LINE_MAX && (c = std::getc(f)) != EOF) {
        if (c == '\n') break;
        text.push_back(char(c));
    }
    std::fclose(f);
    if (!text.empty()) text.push_back('\n');
    return true;
}

QueueState QueueStateFromStatus(bool wasRead, const std::string& text) {
    if (!wasRead) return QueueState::Error;
    if (text.empty() || text[0] == '0') return QueueState::Online;
    if (text[0] == '1') return QueueState::Paused;
    return QueueState::Error;
}

std::size_t ListQueueJobs(std::string& out, std::size_t capacity, const std::string& spooldir,
                          const std::string& queue, std::optional<int32_t> number, const char* user,
                          ControlFileCache* cache) {
    if (!IsPlainName(queue)) return 0;
    const std::size_t start = out.size();
    std::string dir = QueueDir(spooldir, queue);
    // The control files with their parses, in name order; with the caller's cache,
    // unchanged files and an unchanged directory are not read again.
    ControlFileCache fresh;
    std::vector<ControlFileCache::Listed> listed;
    if (!(cache ? cache : &fresh)->ListControlFiles(dir, listed)) return 0;
    int looked = 0;
    for (const auto& entry : listed) {
        if (++looked > LISTING_ENTRIES_MAX) break;
        const ControlFileInfo* parsed = entry.info;
        if (!parsed) continue;
        bool match = (!number && user == nullptr) ||
                     (user != nullptr && parsed->userName == user) ||
                     (number && *number != 0 && *number == parsed->jobNumber);
        if (!match) continue;
        char num[16];
        std::snprintf(num, sizeof num, "%d", parsed->jobNumber);
        std::size_t len =
            parsed->userName.size() + 1 + std::strlen(num) + 1 + parsed->sourceName.size() + 1;
        if (out.size() + len > capacity) break;
        out.append(parsed->userName).append("\t").append(num).append("\t");
        out.append(parsed->sourceName).append("\n");
    }
    return out.size() - start;
}

void AddQueueProblem(std::string& status, const QueueTable& queues, const std::string& queue,
                     QueueState shown) {
    int q = queues.FindExact(queue);
    if (q < 0 || queues.At(q).problem.empty()) return;
    const QueueTable::Entry& entry = queues.At(q);
    std::string line = "Printer cannot print: " + entry.problem + "\n";
    if (shown == QueueState::Online)
        status = line;
    else
        status += line;
}

void ResolveQueueName(std::string& name, const QueueTable& queues) {
    if (name.empty()) return;
    if (queues.FindExact(name) >= 0) return;
    if (queues.FindExact(ANY_QUEUE) >= 0) name = ANY_QUEUE;
}

} // namespace lpd
