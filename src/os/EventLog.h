// The server's event log: one line in plain words for each thing that happens to a
// connection, a job or a queue (a connection refused, a job received, printed, failed or
// held, a request refused, a queue found, removed, unable to print). The engine's layers
// hold an EventLog, which words the events and hands each line to the sink the program
// chose: standard error without a window (where the journal takes it), the status bar
// in the window. The traffic log is a separate thing and keeps its own messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lpd {

enum class EventKind {
    ConnectionRefused, // a host not allowed, or accepting paused at a limit
    JobReceived,       // a job's control and data files are all in its queue directory
    JobPrinted,        // one copy of a job went out to its printer
    JobFailed,         // a job could not be printed or received
    JobHeld,           // a job waits because its queue cannot print
    RequestRefused,    // a receive or command refused: table full, unknown queue, malformed
    QueueChanged,      // a queue found, removed, unable to print, or able to print again;
                       // a file the start-up clean-up removed from it
    ServerState,       // the server listens, or ends
    JobRemoved,        // a job's files were removed outside the server (the shell's cancel)
};

// The word a line's kind is shown with ("refused", "received", ...).
const char* EventKindName(EventKind kind);

// Where event lines go. WriteEvent may be called from any thread.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void WriteEvent(EventKind kind, const std::string& line) = 0;
};

// One line per event on standard error, as the operator messages are written there;
// under systemd the journal stamps each line with its time.
class StderrEventSink : public EventSink {
  public:
    void WriteEvent(EventKind kind, const std::string& line) override;
};

// Which job an event is about, as the client named it.
struct JobEventInfo {
    std::string queue;
    int32_t number = 0;
    std::string host; // H line
    std::string user; // P line
};

// Words the events and writes them to its sink; without a sink it does nothing. A
// small value: each layer keeps its own, all pointing at the program's one sink.
class EventLog {
  public:
    explicit EventLog(EventSink* sink = nullptr) : sink_(sink) {}
    void SetSink(EventSink* sink) { sink_ = sink; }
    EventSink* Sink() const { return sink_; }

    // "Refused a connection from ...": the listener words these itself.
    void ConnectionRefused(const std::string& text);
    void JobReceived(const JobEventInfo& job, int64_t bytes);
    // The files of a job that is whole already came again (from `from`) and were dropped.
    void JobSentAgain(const JobEventInfo& job, const std::string& from);
    // pages < 0: the printer takes bytes, not pages (the raw path). file: the document
    // the copy was written to, on a printer whose documents are files.
    void JobPrinted(const JobEventInfo& job, const std::string& printer, int pages, int64_t bytes,
                    double seconds, const std::string& file = {});
    void JobFailed(const JobEventInfo& job, const std::string& why);
    void JobHeld(const JobEventInfo& job, const std::string& why);
    // queue may be empty (a malformed command names none).
    void RequestRefused(const std::string& queue, const std::string& why);
    void QueueFound(const std::string& queue);
    void QueueRemoved(const std::string& queue);
    void QueueCannotPrint(const std::string& queue, const std::string& why);
    void QueueCanPrint(const std::string& queue, const std::string& printer);
    // A file the start-up clean-up removed from a queue's directory, and why.
    void SpoolFileRemoved(const std::string& queue, const std::string& name,
                          const std::string& why);
    // Print lines of a job's control file that name no data file of the job: `count` of
    // them, the first of their names in `names`.
    void PrintLinesSkipped(const JobEventInfo& job, int count,
                           const std::vector<std::string>& names);
    // "listening on [::]:515 (IPv4 and IPv6)": where the server takes connections.
    void Listening(const std::string& where);
    // "stopped by SIGTERM": the server ends; `why` says what ended it.
    void Stopped(const std::string& why);
    // A folder of the spool directory that is not served as a queue, and why.
    void QueueFolderSkipped(const std::string& folder, const std::string& why);
    void JobRemoved(const JobEventInfo& job, const std::string& why);

    void Write(EventKind kind, const std::string& line);

  private:
    EventSink* sink_;
};

// "job 123 of queue lp from host pc1 (user joe)": the words every job line starts with.
std::string JobEventName(const JobEventInfo& job);

} // namespace lpd
