// Event lines: their words, and the standard-error sink.
#include "os/EventLog.h"

#include <algorithm>
#include <cstdio>

namespace lpd {

// Turns server events into single lines of text. The EventLog methods build a sentence, pass the
// names and reasons they are given through Clean, and hand it with its kind to Write, which
// forwards it to the sink or drops it when there is none. Lines about a job begin with
// JobEventName, so they share one form. The sink is only pointed to and never deleted here, so it
// must outlive its use.
const char* EventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::ConnectionRefused:
        return "connection";
    case EventKind::JobReceived:
        return "received";
    case EventKind::JobPrinted:
        return "printed";
    case EventKind::JobFailed:
        return "failed";
    case EventKind::JobHeld:
        return "held";
    case EventKind::RequestRefused:
        return "refused";
    case EventKind::QueueChanged:
        return "queue";
    case EventKind::ServerState:
        return "server";
    case EventKind::JobRemoved:
        return "removed";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is missing above.
    return "event";
}

// The kind is not shown; only the sentence goes out.
void StderrEventSink::WriteEvent(EventKind, const std::string& line) {
    // One write per line, so lines from two threads never mix.
    std::string out = line + '\n';
    // fputs stops at a zero byte, so one left in a name would cut the line and lose its newline;
    // Clean turns it into '?' beforehand.
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

namespace {

// Names from the network may hold any byte: control characters would break the line
// (or forge a second one), so they are shown as '?'.
std::string Clean(const std::string& text) {
    std::string out = text;
    // The cast matters: where char is signed, bytes from 128 up are negative and would count as
    // below 32, turning UTF-8 names into '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return out;
}

// A negative duration shows as "0.0 s"; 12.34 gives "12.3 s".
std::string Seconds(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", seconds < 0 ? 0.0 : seconds);
    return buf;
}

// Only exactly 1 takes the singular, so 0 gives "0 bytes".
std::string Count(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// An empty host or user drops its whole phrase: with neither, job 7 reads "job 7 of queue lp".
std::string JobEventName(const JobEventInfo& job) {
    std::string s = "job " + std::to_string(job.number) + " of queue " + Clean(job.queue);
    if (!job.host.empty()) s += " from host " + Clean(job.host);
    if (!job.user.empty()) s += " (user " + Clean(job.user) + ")";
    return s;
}

// The sink is tested here for every event; the same test at the top of some methods just spares
// them building a line nobody gets.
void EventLog::Write(EventKind kind, const std::string& line) {
    if (sink_) sink_->WriteEvent(kind, line);
}

void EventLog::ConnectionRefused(const std::string& text) {
    Write(EventKind::ConnectionRefused, Clean(text));
}

void EventLog::JobReceived(const JobEventInfo& job, int64_t bytes) {
    if (!sink_) return;
    Write(EventKind::JobReceived,
          JobEventName(job) + " received: " + Count(bytes, "byte", "bytes"));
}

// Shares the JobReceived kind, so a sink can tell it from a first arrival only by the words.
void EventLog::JobSentAgain(const JobEventInfo& job, const std::string& from) {
    if (!sink_) return;
    Write(EventKind::JobReceived, JobEventName(job) + " sent again from " + Clean(from) +
                                      " while complete: kept as it was, the files sent again "
                                      "were dropped");
}

void EventLog::JobPrinted(const JobEventInfo& job, const std::string& printer, int pages,
                          int64_t bytes, double seconds, const std::string& file) {
    if (!sink_) return;
    // Zero pages is a real count and is shown. With pages -1, 2048 bytes and 1.5 seconds the line
    // ends "2048 bytes in 1.5 s".
    std::string amount = pages >= 0 ? Count(pages, "page", "pages") + ", " : std::string();
    std::string where = file.empty() ? std::string() : ", written to " + Clean(file);
    Write(EventKind::JobPrinted, JobEventName(job) + " printed on " + Clean(printer) + ": " +
                                     amount + Count(bytes, "byte", "bytes") + " in " +
                                     Seconds(seconds) + where);
}

void EventLog::JobFailed(const JobEventInfo& job, const std::string& why) {
    if (!sink_) return;
    Write(EventKind::JobFailed, JobEventName(job) + " failed: " + Clean(why));
}

void EventLog::JobHeld(const JobEventInfo& job, const std::string& why) {
    if (!sink_) return;
    Write(EventKind::JobHeld, JobEventName(job) + " held: " + Clean(why));
}

void EventLog::RequestRefused(const std::string& queue, const std::string& why) {
    if (!sink_) return;
    std::string what =
        queue.empty() ? "refused a request" : "refused a job for queue " + Clean(queue);
    Write(EventKind::RequestRefused, what + ": " + Clean(why));
}

void EventLog::QueueFound(const std::string& queue) {
    Write(EventKind::QueueChanged, "queue " + Clean(queue) + " found");
}

void EventLog::QueueRemoved(const std::string& queue) {
    Write(EventKind::QueueChanged, "queue " + Clean(queue) + " removed");
}

void EventLog::QueueCannotPrint(const std::string& queue, const std::string& why) {
    Write(EventKind::QueueChanged, "queue " + Clean(queue) + " cannot print: " + Clean(why));
}

void EventLog::QueueCanPrint(const std::string& queue, const std::string& printer) {
    Write(EventKind::QueueChanged, "queue " + Clean(queue) + " prints on " + Clean(printer));
}

void EventLog::SpoolFileRemoved(const std::string& queue, const std::string& name,
                                const std::string& why) {
    Write(EventKind::QueueChanged,
          "queue " + Clean(queue) + ": removed " + Clean(name) + " at start-up: " + Clean(why));
}

void EventLog::PrintLinesSkipped(const JobEventInfo& job, int count,
                                 const std::vector<std::string>& names) {
    // Also keeps a negative count from becoming a huge unsigned number in the cast below.
    if (count <= 0) return;
    // A few names say what was asked for; a file may hold thousands of such lines.
    constexpr std::size_t SHOWN = 5;
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < SHOWN; ++i)
        list += (i ? ", \"" : "\"") + Clean(names[i]) + "\"";
    // The dots mean that more lines were skipped than are named: a count of 7 with five names
    // listed adds them, 2 with two names does not. The count decides, since `names` may hold fewer
    // entries than there were lines.
    if (std::size_t(count) > std::min(names.size(), SHOWN)) list += ", ...";
    Write(EventKind::RequestRefused, JobEventName(job) + ": " +
                                         Count(count, "print line", "print lines") +
                                         " skipped, naming no data file of the job: " + list);
}

void EventLog::Listening(const std::string& where) {
    Write(EventKind::ServerState, "listening on " + Clean(where));
}

// No colon is added, so `why` has to continue the sentence, as "by SIGTERM" does.
void EventLog::Stopped(const std::string& why) {
    Write(EventKind::ServerState, "stopped " + Clean(why));
}

void EventLog::QueueFolderSkipped(const std::string& folder, const std::string& why) {
    Write(EventKind::QueueChanged,
          "folder " + Clean(folder) + " of the spool directory is not a queue: " + Clean(why));
}

void EventLog::JobRemoved(const JobEventInfo& job, const std::string& why) {
    if (!sink_) return;
    Write(EventKind::JobRemoved, JobEventName(job) + " removed: " + Clean(why));
}

} // namespace lpd
