// libFuzzer harness for connections: the input is the sessions of two clients, cut into
// reads at points the input itself chooses, fed over a fresh spool directory with two
// queues. Input: pieces, each a header byte and that many bytes; the header's high bit
// names the client (0 or 1), its low 7 bits the length (0: the rest of the input). A
// piece for a client whose connection has closed opens a new connection. What is sent
// back must stay within the send buffer; when the clients are gone only complete jobs
// hold slots, nothing was written outside the queue directories, each job file holds
// what one client sent under its name, and the queues' own files are as they were.
#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/brsocket.h"
#include "spool/QueueStatus.h"

namespace {

class FuzzTransport final : public lpd::Transport {
  public:
    std::string inbound;
    bool peerClosed = false;
    std::size_t sent = 0;
    long Receive(char* buffer, std::size_t capacity, int& error) override {
        if (inbound.empty()) {
            if (peerClosed) return 0;
            error = EAGAIN;
            return -1;
        }
        std::size_t n = std::min(capacity, inbound.size());
        std::memcpy(buffer, inbound.data(), n);
        inbound.erase(0, n);
        return long(n);
    }
    long Send(const char*, std::size_t count, int&) override {
        if (count > std::size_t(lpd::SEND_CAPACITY)) std::abort();
        sent += count;
        return long(count);
    }
    void ArmWrite() override {}
    void Shutdown() override {}
    void Close() override {}
    bool PeerIsLocal() const override { return true; }
};

QCoreApplication* App() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return &app;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "(missing)";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Some client sent `bytes` as the body of a file called `name`: its stream holds the name
// in a subcommand line, and the bytes right after the end of that line.
bool SentAsFile(const std::string (&sent)[2], const std::string& name, const std::string& bytes) {
    for (const std::string& stream : sent)
        for (auto at = stream.find(name); at != std::string::npos; at = stream.find(name, at + 1)) {
            const auto lineEnd = stream.find('\n', at + name.size());
            if (lineEnd != std::string::npos &&
                stream.compare(lineEnd + 1, bytes.size(), bytes) == 0)
                return true;
        }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    // One folder for the process; each input starts on an empty spool.
    static QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::filesystem::remove_all(root + "/spool");
    lpd::Settings settings;
    settings.spooldir = root + "/spool";
    const char* const names[] = {"lp", "anyqueue"};
    const char* const CONFIG = "PPrinter A\nR1\n";
    std::string status[2];
    lpd::QueueTable queues;
    for (std::size_t q = 0; q < 2; ++q) {
        const std::string folder = settings.spooldir + "/" + names[q];
        std::filesystem::create_directories(folder);
        lpd::WriteQueueStatus(settings.spooldir, names[q], lpd::QueueState::Online);
        std::ofstream(folder + "/config") << CONFIG;
        status[q] = ReadAll(folder + "/status");
        queues.Add(names[q], lpd::QueueState::Online);
    }
    lpd::EbcdicTable ebcdic{};
    lpd::JobRowModel rows(&queues);
    lpd::JobTable jobs(rows, settings);
    lpd::TrafficLog log(settings, ebcdic);
    lpd::LpdContext context(jobs, queues, settings, log);
    FuzzTransport transports[2];
    QPointer<lpd::brsocket> connections[2]; // null once a closed connection is released
    std::string sent[2];                    // everything each client sent

    std::size_t at = 0;
    while (at < size) {
        const int client = data[at] >> 7;
        std::size_t n = data[at++] & 0x7F;
        if (n == 0 || at + n > size) n = size - at;
        FuzzTransport& transport = transports[client];
        QPointer<lpd::brsocket>& connection = connections[client];
        if (!connection || connection->IsClosed()) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            transport = FuzzTransport();
            connection = new lpd::brsocket(context);
            connection->SetTransport(&transport);
        }
        transport.inbound.append(reinterpret_cast<const char*>(data + at), n);
        sent[client].append(reinterpret_cast<const char*>(data + at), n);
        at += n;
        for (int i = 0; i < 64 && !transport.inbound.empty() && !connection->IsClosed(); ++i)
            connection->OnReadable();
        if (!connection->IsClosed()) connection->CompleteEmptyDataFile();
    }
    for (int client = 0; client < 2; ++client) {
        lpd::brsocket* connection = connections[client];
        if (!connection || connection->IsClosed()) continue;
        transports[client].peerClosed = true;
        connection->OnReadable();
        if (!connection->IsClosed()) delete connection;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // With every connection gone, a job left in the table is a complete one, with no
    // spool file open and one row; a session that did not finish its job gave it back.
    int inUse = 0;
    for (int i = 0; i < lpd::JOB_SLOTS; ++i) {
        const lpd::JobRecord& job = jobs.Slot(i);
        if (!job.inUse) continue;
        ++inUse;
        if (!job.controlReceived || !job.dataReceived || job.spoolFile || !job.row) std::abort();
    }
    if (rows.rowCount() != inUse) std::abort();

    // Everything written is a file in a queue folder (no folder was made), and a job
    // file holds what one client sent under its name.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = e.path().string().substr(root.size() + 1);
        const std::string folder = e.is_directory() ? rel : rel.substr(0, rel.rfind('/'));
        if (folder != "spool/lp" && folder != "spool/anyqueue" && rel != "spool") std::abort();
        const std::string name = e.path().filename().string();
        if (e.is_directory() || name == "config" || name == "status") continue;
        if (!SentAsFile(sent, name, ReadAll(e.path().string()))) std::abort();
    }
    for (std::size_t q = 0; q < 2; ++q)
        if (ReadAll(settings.spooldir + "/" + names[q] + "/status") != status[q] ||
            ReadAll(settings.spooldir + "/" + names[q] + "/config") != CONFIG)
            std::abort();
    return 0;
}
