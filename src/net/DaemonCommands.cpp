// The daemon commands of a connection's first line: print waiting jobs (accepted, does
// nothing), receive a job, the short and long queue state (the same listing), and
// remove jobs.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/brsocket.h"
#include "spool/QueueStatus.h"

namespace lpd {

namespace {

const char* const LISTING_HEADING = "Owner\tJob\tFiles\t\n";
const char* const REMOVE_NO_NUMBER = "Varnix LPD says: Please give job # to delete\n";
const char* const REMOVE_FAILED = "Varnix LPD says: Cannot remove job number %d\n";
const char* const REMOVE_DONE = "Varnix LPD says: Remove job command was a success\n";

// A word ends at a space or a control character. Bytes from 128 on belong to it: queue
// folders and user names may be UTF-8.
std::size_t WordLength(const char* from) {
    std::size_t n = 0;
    while (static_cast<unsigned char>(from[n]) > 32 && n < NAME_MAX_LEN)
        ++n;
    return n;
}

std::string TakeWord(const char* from) {
    return std::string(from, WordLength(from));
}

void Fold(std::string& name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

int32_t LeadingNumber(const char* p) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > INT32_MAX) v = INT32_MAX;
        ++p;
    }
    return int32_t(v);
}

// "GET / HTTP/1.1", "POST /printers/lp HTTP/1.1": the request line of an HTTP client,
// or of an IPP one (IPP travels in HTTP POST requests). Gives the method and target.
bool IsHttpRequestLine(const char* line, std::string& request) {
    const char* p = line;
    while (*p >= 'A' && *p <= 'Z')
        ++p;
    if (p == line || p - line > 16 || *p != ' ') return false;
    const char* target = p + 1;
    const char* end = std::strchr(target, ' ');
    if (!end || end == target || std::strncmp(end + 1, "HTTP/", 5) != 0) return false;
    request.assign(line, std::size_t(std::min<std::ptrdiff_t>(end - line, 80)));
    return true;
}

// What an HTTP or IPP client is told: the server speaks another protocol, and how to
// print here.
const char* const NOT_HTTP_REPLY =
    "HTTP/1.0 400 Bad Request\r\n"
    "Content-Type: text/plain\r\n"
    "Connection: close\r\n"
    "\r\n"
    "This port is an LPD print server (RFC 1179): it speaks neither HTTP nor IPP.\n"
    "Print with rlpr, LPRng's lpr, or a CUPS queue with the device URI lpd://HOST/QUEUE.\n";

} // namespace

// Operands follow the first word, each after a space: numbers (starting with a digit)
// and user names, each kind up to 50. The spaces are replaced by zero bytes so that the
// user names can be used where they stand.
bool brsocket::CommandOperands(char* from, char* end, int32_t* numbers, int& numberCount,
                               const char** users, int& userCount) {
    numberCount = userCount = 0;
    char* p = from;
    while (p < end) {
        char* sp = static_cast<char*>(std::memchr(p, ' ', std::size_t(end - p)));
        if (!sp) break;
        *sp = 0;
        char* q = sp + 1;
        while (q < end && IsWhite(*q))
            ++q;
        if (q >= end || *q == 0) break;
        if (*q >= '0' && *q <= '9') {
            if (numberCount < MAX_OPERANDS)
                numbers[numberCount++] = LeadingNumber(q);
            else
                ctx_.log.LogMessage("Too many requests");
        } else {
            if (userCount < MAX_OPERANDS)
                users[userCount++] = q;
            else
                ctx_.log.LogMessage("Too many users");
        }
        p = q;
    }
    return true;
}

void brsocket::HandleCommand(char* line, int length) {
    // Clients that end their lines with CR LF: the CR is no part of the line.
    if (length >= 2 && line[length - 2] == '\r') {
        line[length - 2] = 0;
        --length;
    }
    if (length < 2) return;
    if (!storedControl_.empty()) ApplyStoredControl();
    switch (static_cast<unsigned char>(line[0])) {
    case 1:
    case 2: {
        std::size_t n = std::strlen(line + 1);
        queueName.assign(line + 1, std::min(n, NAME_MAX_LEN));
        Fold(queueName);
        ResolveQueueName(queueName, ctx_.queues);
        if (line[0] == 2) {
            abortable_ = false; // an abort now concerns the jobs of this command only
            state = ConnectionState::AwaitSubcommand;
            SendAck(0);
        }
        break;
    }
    case 3:
    case 4:
        ListQueue(line, length);
        break;
    case 5:
        RemoveJobs(line, length);
        break;
    default:
        if (std::string request; IsHttpRequestLine(line, request)) {
            ctx_.log.LogMessage("Illegal service request: HTTP");
            // IPP requests are HTTP POST requests.
            const char* what =
                request.rfind("POST ", 0) == 0 ? "an IPP or HTTP request" : "an HTTP request";
            ctx_.events.RequestRefused(
                "", std::string(what) + " (\"" + request +
                        "\"), not LPD: an IPP or HTTP client (CUPS's lpr -H, an ipp:// or "
                        "http:// URI) cannot print here; use rlpr, LPRng's lpr, or a CUPS queue "
                        "with the device URI lpd://HOST/QUEUE");
            SendFinalReply(NOT_HTTP_REPLY);
            break;
        }
        ctx_.log.LogMessage("Illegal service request");
        ctx_.events.RequestRefused("", "unknown daemon command " +
                                           std::to_string(static_cast<unsigned char>(line[0])));
        break;
    }
}

void brsocket::ListQueue(char* line, int length) {
    char* end = line + length - 1;
    // The queue name ends at the first blank, as RFC 1179 has it (no queue name holds
    // one).
    const std::size_t nameLength = WordLength(line + 1);
    queueName.assign(line + 1, nameLength);
    Fold(queueName);
    ResolveQueueName(queueName, ctx_.queues);
    int32_t numbers[MAX_OPERANDS];
    const char* users[MAX_OPERANDS];
    int numberCount = 0, userCount = 0;
    CommandOperands(line + 1 + nameLength, end, numbers, numberCount, users, userCount);

    std::string status;
    bool read = ReadQueueStatus(status, ctx_.settings.spooldir, queueName);
    std::string reply = read && !status.empty() ? status.substr(1) : status;
    AddQueueProblem(reply, ctx_.queues, queueName, QueueStateFromStatus(read, status));
    reply += LISTING_HEADING;
    // The whole reply must fit the send buffer: the listing stops at the last job line
    // that still fits.
    const std::size_t capacity = SEND_CAPACITY;
    const std::string& spooldir = ctx_.settings.spooldir;
    ControlFileCache& cache = ctx_.controlFiles;
    if (numberCount == 0 && userCount == 0) {
        ListQueueJobs(reply, capacity, spooldir, queueName, std::nullopt, nullptr, &cache);
    } else {
        for (int i = 0; i < numberCount; ++i)
            ListQueueJobs(reply, capacity, spooldir, queueName, numbers[i], nullptr, &cache);
        for (int i = 0; i < userCount; ++i)
            ListQueueJobs(reply, capacity, spooldir, queueName, std::nullopt, users[i], &cache);
    }
    SendFinalReply(reply);
}

void brsocket::RemoveJobs(char* line, int length) {
    char* end = line + length - 1;
    const std::size_t nameLength = WordLength(line + 1);
    queueName.assign(line + 1, nameLength);
    Fold(queueName);
    ResolveQueueName(queueName, ctx_.queues);
    char* from = line + 1 + nameLength;
    char* sp = static_cast<char*>(std::memchr(from, ' ', std::size_t(end - from)));
    if (!sp) return;
    char* agentStart = sp + 1;
    agentName = TakeWord(agentStart);
    int32_t numbers[MAX_OPERANDS];
    const char* users[MAX_OPERANDS];
    int numberCount = 0, userCount = 0;
    CommandOperands(agentStart, end, numbers, numberCount, users, userCount);
    if (numberCount == 0 && userCount == 0) {
        SendFinalReply(REMOVE_NO_NUMBER);
        return;
    }
    auto refuse = [this](int32_t number) {
        char text[96];
        std::snprintf(text, sizeof text, REMOVE_FAILED, number);
        SendFinalReply(text);
    };
    for (int i = 0; i < numberCount; ++i) {
        if (!RemoveJob(numbers[i], agentName, queueName)) return refuse(numbers[i]);
    }
    // User names, as RFC 1179 allows them: every job of that user (`lprm -` sends the
    // agent's own name). Only jobs the agent may remove go.
    for (int i = 0; i < userCount; ++i) {
        int32_t refused = 0;
        if (!RemoveUserJobs(users[i], agentName, queueName, refused)) return refuse(refused);
    }
    SendFinalReply(REMOVE_DONE);
}

bool brsocket::AgentMayRemove(const std::string& agent, const std::string& owner) const {
    // "root" may remove any job, but only when it asks from this machine itself.
    if (agent == "root" && transport_ && transport_->PeerIsLocal()) return true;
    // Anyone else must be the job's owner: a job without a P line has none, and an
    // empty agent owns nothing.
    return !owner.empty() && agent == owner;
}

bool brsocket::RemoveJob(int32_t number, const std::string& agent, const std::string& queue) {
    JobTable& jobs = ctx_.jobs;
    ControlFileInfo info;
    for (int s = 0; s < JOB_SLOTS; ++s) {
        JobRecord& rec = jobs.Slot(s);
        if (rec.inUse == 0 || rec.queueName != queue) continue;
        if (!ParseControlFile(rec.controlPath, info) || info.jobNumber != number) continue;
        if (!AgentMayRemove(agent, info.userName)) return false;
        // A job whose files cannot be deleted (a read-only spool) stays, row and all.
        return jobs.DiscardJob(s);
    }
    return false;
}

bool brsocket::RemoveUserJobs(const std::string& user, const std::string& agent,
                              const std::string& queue, int32_t& refused) {
    JobTable& jobs = ctx_.jobs;
    ControlFileInfo info;
    for (int s = 0; s < JOB_SLOTS; ++s) {
        JobRecord& rec = jobs.Slot(s);
        if (rec.inUse == 0 || rec.queueName != queue) continue;
        if (!ParseControlFile(rec.controlPath, info) || info.userName != user) continue;
        if (!AgentMayRemove(agent, info.userName) || !jobs.DiscardJob(s)) {
            refused = info.jobNumber;
            return false;
        }
    }
    return true;
}

} // namespace lpd
