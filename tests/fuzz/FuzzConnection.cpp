// libFuzzer harness for a connection: the input is a client's session, cut into reads
// at points the input itself chooses, fed to a connection over a fresh spool directory
// with two queues. What is sent back must stay within the send buffer, and nothing may
// be written outside the queue directories.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    App();
    QTemporaryDir dir;
    lpd::Settings settings;
    settings.spooldir = dir.path().toStdString() + "/spool";
    for (const char* q : {"lp", "anyqueue"}) {
        std::filesystem::create_directories(settings.spooldir + "/" + q);
        lpd::WriteQueueStatus(settings.spooldir, q, lpd::QueueState::Online);
    }
    lpd::QueueTable queues;
    queues.Add("lp", lpd::QueueState::Online);
    queues.Add("anyqueue", lpd::QueueState::Online);
    lpd::EbcdicTable ebcdic{};
    lpd::JobRowModel rows(&queues);
    lpd::JobTable jobs(rows, settings);
    lpd::TrafficLog log(settings, ebcdic);
    lpd::LpdContext context(jobs, queues, settings, log);
    FuzzTransport transport;
    auto* connection = new lpd::brsocket(context);
    connection->SetTransport(&transport);

    // The first byte of each piece is its length (0: the rest), then the piece.
    std::size_t at = 0;
    while (at < size && !connection->IsClosed()) {
        std::size_t n = data[at++];
        if (n == 0 || at + n > size) n = size - at;
        transport.inbound.append(reinterpret_cast<const char*>(data + at), n);
        at += n;
        for (int i = 0; i < 64 && !transport.inbound.empty() && !connection->IsClosed(); ++i)
            connection->OnReadable();
        if (!connection->IsClosed()) connection->CompleteEmptyDataFile();
    }
    transport.peerClosed = true;
    if (!connection->IsClosed()) connection->OnReadable();
    if (!connection->IsClosed()) delete connection;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Everything written is inside the spool directory's queue folders.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path().toStdString())) {
        auto rel = std::filesystem::relative(e.path(), dir.path().toStdString()).string();
        if (rel != "spool" && rel.rfind("spool/lp", 0) != 0 && rel.rfind("spool/anyqueue", 0) != 0)
            std::abort();
        if (e.is_directory() && rel.find('/', 6) != std::string::npos &&
            rel != "spool/lp" && rel != "spool/anyqueue")
            std::abort(); // no directory was created inside a queue
    }
    return 0;
}
