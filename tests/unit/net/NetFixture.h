// Test fixture for connections: a spool directory with queues, the server's tables, and
// a scripted transport that hands out the client's bytes in chosen pieces and records
// what the server sends.
#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/brsocket.h"
#include "spool/QueueStatus.h"

namespace lpd::test {

class ScriptedTransport final : public Transport {
  public:
    std::string inbound;       // bytes the client has sent and the server not yet read
    std::size_t readLimit = 0; // at most this many bytes per read (0: no limit)
    bool peerClosed = false;   // the client has closed after `inbound`
    std::size_t sendLimit = 0; // at most this many bytes per send (0: no limit)
    bool sendWouldBlock = false;
    int sendError = 0; // every send fails with this error (0: none)
    std::string sent;
    bool writeArmed = false;
    bool closedByServer = false;
    bool local = true;
    std::size_t largestRead = 0; // the largest capacity a read asked for

    long Receive(char* buffer, std::size_t capacity, int& error) override {
        largestRead = std::max(largestRead, capacity);
        if (inbound.empty()) {
            if (peerClosed) return 0;
            error = EAGAIN;
            return -1;
        }
        std::size_t n = std::min(capacity, inbound.size());
        if (readLimit) n = std::min(n, readLimit);
        std::memcpy(buffer, inbound.data(), n);
        inbound.erase(0, n);
        return long(n);
    }
    long Send(const char* bytes, std::size_t count, int& error) override {
        if (sendWouldBlock || sendError) {
            error = sendError ? sendError : EAGAIN;
            return -1;
        }
        std::size_t n = sendLimit ? std::min(count, sendLimit) : count;
        sent.append(bytes, n);
        return long(n);
    }
    void ArmWrite() override { writeArmed = true; }
    void Shutdown() override {}
    void Close() override { closedByServer = true; }
    bool PeerIsLocal() const override { return local; }
};

// A server's tables over a temporary spool directory, and connections driven by
// scripted transports.
class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.spooldir = dir.path().toStdString() + "/spool";
        settings.logname = dir.path().toStdString() + "/log";
        std::filesystem::create_directories(settings.spooldir);
        ebcdic.fill(32);
    }
    void TearDown() override {
        for (auto& c : connections)
            if (c && !c->IsClosed()) delete c.data();
        connections.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A queue directory with its status file, and the queue in the queue table.
    void AddQueue(const std::string& name, QueueState state = QueueState::Online) {
        std::filesystem::create_directories(QueuePath(name));
        WriteQueueStatus(settings.spooldir, name, state);
        queues.Add(name, state);
    }
    std::string QueuePath(const std::string& queue) const {
        return settings.spooldir + "/" + queue;
    }
    std::string ReadFile(const std::string& path) const {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
    // The spool files of a queue (status and config left out), name -> bytes; hidden
    // files of transfers still under way included.
    std::map<std::string, std::string> SpoolFiles(const std::string& queue) const {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(QueuePath(queue))) {
            std::string name = e.path().filename().string();
            if (name == "status" || name == "config") continue;
            files[name] = ReadFile(e.path().string());
        }
        return files;
    }

    struct Client {
        ScriptedTransport* transport;
        brsocket* connection;
    };
    // A new connection; the fixture keeps its transport alive.
    Client Connect(bool local = true) {
        auto transport = std::make_unique<ScriptedTransport>();
        transport->local = local;
        auto* connection = new brsocket(context);
        connection->SetTransport(transport.get());
        Client c{transport.get(), connection};
        transports.push_back(std::move(transport));
        connections.emplace_back(connection);
        return c;
    }
    // Hands the bytes to the connection in pieces of `piece` bytes (0: whole), with a
    // read notification per piece, and returns what the server sent meanwhile.
    std::string Send(Client c, const std::string& bytes, std::size_t piece = 0) {
        std::size_t before = c.transport->sent.size();
        if (piece == 0) piece = bytes.size() ? bytes.size() : 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            c.transport->inbound += bytes.substr(at, piece);
            while (!c.transport->inbound.empty() && !c.connection->IsClosed()) {
                std::size_t left = c.transport->inbound.size();
                c.connection->OnReadable();
                if (c.transport->inbound.size() == left) break;
            }
        }
        return c.transport->sent.substr(before);
    }
    void Close(Client c) {
        c.transport->peerClosed = true;
        if (!c.connection->IsClosed()) c.connection->OnReadable();
    }
    std::string LogText() { return ReadFile(settings.logname); }

    QTemporaryDir dir;
    Settings settings;
    EbcdicTable ebcdic{};
    QueueTable queues;
    JobRowModel rows{&queues};
    JobTable jobs{rows, settings};
    TrafficLog log{settings, ebcdic};
    int startChecks = 0;
    LpdContext context{jobs, queues, settings, log, [this] { ++startChecks; }};
    std::vector<std::unique_ptr<ScriptedTransport>> transports;
    std::vector<QPointer<brsocket>> connections;
};

// One whole job as a client sends it: receive-job command, control file, data file.
inline std::string ControlFile(int number, const std::string& host, const std::string& user,
                               const std::string& document, int copies = 1) {
    char num[8];
    std::snprintf(num, sizeof num, "%03d", number);
    std::string name = std::string("dfA") + num + host;
    std::string cf = "H" + host + "\nP" + user + "\nJ" + document + "\n";
    for (int i = 0; i < copies; ++i)
        cf += "l" + name + "\n";
    cf += "N" + document + "\nU" + name + "\n";
    return cf;
}

inline std::string FileSubcommand(char code, std::size_t count, const std::string& name) {
    return std::string(1, code) + std::to_string(count) + " " + name + "\n";
}

} // namespace lpd::test
