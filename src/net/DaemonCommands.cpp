// The daemon commands of a connection's first line: print waiting jobs (accepted, does
// nothing), receive a job, the short and long queue state (the same listing), and
// remove jobs.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "net/brsocket.h"
#include "spool/QueueStatus.h"

namespace lpd {

namespace {

const char* const LISTING_HEADING = "Owner\tJob\tFiles\t\n";
const char* const REMOVE_NO_NUMBER = "Varnix LPD says: Please give job # to delete\n";
const char* const REMOVE_FAILED = "Varnix LPD says: Cannot remove job number %d\n";
const char* const REMOVE_DONE = "Varnix LPD says: Remove job command was a success\n";

// A word ends at the first byte that, as a signed 8-bit value, is 32 or less: a space,
// a control character or any byte from 128 on.
std::string TakeWord(const char* from) {
    std::size_t n = 0;
    while (from[n] != 0 && static_cast<signed char>(from[n]) > 32 && n < NAME_MAX_LEN) ++n;
    return std::string(from, n);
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
        while (q < end && IsWhite(*q)) ++q;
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
    if (length < 2) return;
    switch (static_cast<unsigned char>(line[0])) {
    case 1:
    case 2: {
        std::size_t n = std::strlen(line + 1);
        queueName.assign(line + 1, std::min(n, NAME_MAX_LEN));
        Fold(queueName);
        ResolveQueueName(queueName, ctx_.queues);
        if (line[0] == 2) {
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
        ctx_.log.LogMessage("Illegal service request");
        break;
    }
}

void brsocket::ListQueue(char* line, int length) {
    queueName = TakeWord(line + 1);
    Fold(queueName);
    ResolveQueueName(queueName, ctx_.queues);
    int32_t numbers[MAX_OPERANDS];
    const char* users[MAX_OPERANDS];
    int numberCount = 0, userCount = 0;
    CommandOperands(line + 1, line + length - 1, numbers, numberCount, users, userCount);

    std::string status;
    bool read = ReadQueueStatus(status, ctx_.settings.spooldir, queueName);
    std::string reply = read && !status.empty() ? status.substr(1) : status;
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
    queueName = TakeWord(line + 1);
    Fold(queueName);
    ResolveQueueName(queueName, ctx_.queues);
    char* end = line + length - 1;
    char* sp = static_cast<char*>(std::memchr(line + 1, ' ', std::size_t(end - (line + 1))));
    if (!sp) return;
    char* agentStart = sp + 1;
    agentName = TakeWord(agentStart);
    int32_t numbers[MAX_OPERANDS];
    const char* users[MAX_OPERANDS];
    int numberCount = 0, userCount = 0;
    CommandOperands(agentStart, end, numbers, numberCount, users, userCount);
    if (numberCount == 0) {
        SendFinalReply(REMOVE_NO_NUMBER);
        return;
    }
    for (int i = 0; i < numberCount; ++i) {
        if (!RemoveJob(numbers[i], agentName, queueName)) {
            char text[96];
            std::snprintf(text, sizeof text, REMOVE_FAILED, numbers[i]);
            SendFinalReply(text);
            return;
        }
    }
    SendFinalReply(REMOVE_DONE);
}

bool brsocket::RemoveJob(int32_t number, const std::string& agent, const std::string& queue) {
    JobTable& jobs = ctx_.jobs;
    ControlFileInfo info;
    for (int s = 0; s < JOB_SLOTS; ++s) {
        JobRecord& rec = jobs.Slot(s);
        if (rec.inUse == 0 || rec.queueName != queue) continue;
        if (!ParseControlFile(rec.controlPath, info) || info.jobNumber != number) continue;
        // "root" may remove any job, but only when it asks from this machine itself.
        bool root = agent == "root" && transport_ && transport_->PeerIsLocal();
        if (!root && agent != info.userName) return false;
        jobs.DiscardJob(s);
        return true;
    }
    return false;
}

} // namespace lpd
