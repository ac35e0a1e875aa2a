// One LPD client connection. It buffers what the client sends, cuts it into protocol
// lines or file bodies according to its state, hands lines to the daemon command and
// receive-job handlers, and sends one-byte acknowledgements and text replies. It never
// blocks: a read takes what has arrived, a send takes what the socket accepts.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/LpdContext.h"
#include "os/Transport.h"

namespace lpd {

enum class ConnectionState : int32_t {
    AwaitCommand = 0,
    AwaitSubcommand = 1,
    ReceiveControlFile = 2,
    ReceiveDataFile = 3,
};

constexpr int RECV_CAPACITY = 2000; // protocol lines are framed in this buffer
constexpr int SEND_CAPACITY = 2000; // acknowledgements and replies
// The size a data file announced with count 0 (it ends when the client closes) shows in
// its row while it arrives. The connection knows such a file by its own flag, so a real
// count of this value is a count like any other.
constexpr int64_t LENGTH_UNTIL_CLOSE = 0xFFFFFFF;
// Largest count a file may announce: far beyond any disk, and far enough from the end of
// the 64-bit range that the count plus its zero byte, and every sum of sizes, stay exact.
constexpr int64_t MAX_FILE_COUNT = int64_t(1) << 62;
// The largest data-file count taken at its word. Windows' LPR port without byte counting
// announces a made-up larger count and ends the file by closing the connection; so a
// data file announced with more than this that the client closes before its end holds
// what arrived and is complete, as a count-0 file is at the close.
constexpr int64_t MAX_TRUSTED_COUNT = 99999999;
constexpr int SUBCOMMAND_LINE_MAX = 253;  // a subcommand line of 254+ characters is refused
constexpr std::size_t NAME_MAX_LEN = 254; // queueName / agentName capacity
constexpr int MAX_OPERANDS = 50;          // job numbers and user names per command
// A count-0 data file that got a lone zero byte is an empty file once nothing more has
// come for this long (rlpr and CUPS send empty files that way and wait for the ack).
constexpr int EMPTY_FILE_WAIT_MS = 1000;
// A connection that has received nothing for less than this is never closed to make
// room for another (at a per-address cap or the open-file limit): a client in the
// middle of its exchange is not cut off by a burst of new ones.
constexpr int64_t EVICT_MIN_IDLE_MS = 1000;

// White space as scanf skips it: space, tab, line feed, vertical tab, form feed, CR.
inline bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class brsocket final : public QObject, public TransportEvents, public IdleMember {
    Q_OBJECT
  public:
    // The transport may be set later (SetTransport), for sockets created before accept.
    brsocket(LpdContext& context, QObject* parent = nullptr);
    ~brsocket() override;

    void SetTransport(Transport* transport, std::unique_ptr<QObject> owner = {});
    // The client's address, as the per-address caps count it (HostShares::KeyOf), and
    // as log lines name it. Without it the connection counts against no address.
    void SetPeer(const std::string& hostKey, const std::string& peerText);
    const std::string& HostKey() const { return hostKey_; }
    const std::string& PeerText() const { return peerText_; }
    // Jobs this connection took a slot for that have not all their files yet.
    int ArrivingJobs() const;
    // Milliseconds since the client last sent anything.
    int64_t IdleMs() const { return ctx_.idleSweep.IdleMs(idle_); }
    // Closed to make room for another connection, as the idle time-out would close it.
    void Evict(const std::string& why);

    // Socket notifications.
    void OnReadable() override; // OnReceive, or OnClose when the peer has closed
    void OnWritable() override; // OnSend
    void OnReceive(int error);
    void OnSend(int error);
    void OnClose(int error);

    // Feeds bytes as if they had just been read (the framing loop of OnReceive).
    void Consume(const char* bytes, long count);

    void SendAck(uint8_t byte);
    void SendFinalReply(const std::string& text);

    // Daemon commands and receive-job subcommands; line is zero-terminated, length
    // counts its characters plus one.
    void HandleCommand(char* line, int length);
    void HandleSubcommand(char* line, int length);
    long ReceiveFileBytes(const char* bytes, long count);
    void FinishOpenDataFile();
    bool OpenSpoolFile(int slotIndex, const std::string& name, bool dataFile);
    bool WriteSpoolData(int slotIndex, const char* bytes, long count, bool last);
    void DeleteSpoolFile(const std::string& queue, const std::string& name);
    bool RemoveJob(int32_t number, const std::string& agent, const std::string& queue);
    // Removes every job of `user` in the queue, in slot order (`lprm user`, `lprm -`).
    // At the first job the agent may not remove, or that cannot be deleted, stops with
    // false and that job's number in `refused`.
    bool RemoveUserJobs(const std::string& user, const std::string& agent, const std::string& queue,
                        int32_t& refused);

    // Completes a count-0 data file that received only its zero byte.
    void CompleteEmptyDataFile();
    // Nothing has come from the client for the idle time-out (setting idle_timeout):
    // the connection is closed and the jobs it left unfinished are removed.
    void OnIdleTimeout() override;

    ConnectionState state = ConnectionState::AwaitCommand;
    int32_t closeAfterSend = 0;
    // Both buffers are one block, allocated when the client first sends a byte (or the
    // connection first answers): a connection that only waits costs no buffer.
    char* recvBuf = nullptr;
    char* sendBuf = nullptr;
    int32_t recvLen = 0;
    int32_t sendLen = 0;
    std::string queueName;
    std::string agentName;
    int64_t bytesRemaining = 0;
    int64_t bytesAnnounced = 0;
    bool untilClose = false; // the current data file was announced with count 0
    std::string fileName;
    int32_t slot = 52;

    bool IsClosed() const { return closed_; }

  signals:
    // The connection has closed its socket; the object is released after this.
    void closed();

  private:
    void ArmSend();
    // recvBuf and sendBuf exist from here on.
    void EnsureBuffers();
    // The one-second wait of a count-0 data file that got only its zero byte.
    void StartEmptyFileWait();
    void StopEmptyFileWait();
    void ConsumeBuffer();
    void CloseSocket();
    void ReleaseSpoolFile();
    // Ends the connection as the idle time-out does: what it left unfinished goes.
    void EndAsIdle(const std::string& logText);
    // The progress of what the client is in the middle of sending (a line, a file, or
    // a job whose files have not all come): with n more bytes now, true when it averaged
    // less than min_transfer_rate over transfer_window and the connection has been ended.
    bool TooSlow(long n);
    // After a read has been handled: the window starts, goes on, or ends with the
    // client's exchange.
    void FollowProgress();
    bool InTheMiddle() const;
    // The bytes of a file sent again for a complete job: read, checked and dropped.
    long DropFileBytes(const char* bytes, long count);
    // A file announced for a complete job: acknowledged and dropped, and the job left as
    // it was. False when the file belongs to the job after all.
    bool DropsFileOf(int slot, bool created, bool dataFile, const std::string& name);
    // The jobs arriving from this connection's address, its own included.
    int HostArrivingJobs() const;
    void FailTransfer();
    // Refuses a subcommand: the failure byte, after which nothing more is handled.
    void RefuseSubcommand(const char* logText);
    // The abort subcommand: the current job of this receive-job command goes, with all
    // its files, unless it is a complete job that was there before this connection.
    void AbortJob();
    // The connection's end, or its failure: jobs it started that never became complete
    // are removed with their files; complete jobs it sent again stay as they were.
    void EndSession();
    // `slot` still holds the job this connection took it for.
    bool SlotStillOurs() const;
    void NoteDataFile();
    bool CommandOperands(char* from, char* end, int32_t* numbers, int& numberCount,
                         const char** users, int& userCount);
    void ListQueue(char* line, int length);
    void RemoveJobs(char* line, int length);
    // The agent of a remove command may remove a job of `owner`: its owner, or "root"
    // asking from this machine.
    bool AgentMayRemove(const std::string& agent, const std::string& owner) const;
    bool ReadCountAndName(const char* operands, int64_t& count, std::string& name);

    // A job this connection has sent files for: its slot, the slot's generation then,
    // and whether the connection took the slot for it (a new job) or joined it.
    struct SessionJob {
        int slot;
        uint64_t generation;
        bool created;
        JobState before;  // the row's state when the connection first sent a file for it
        bool wasComplete; // the job had all its files when the connection first sent one
    };

    LpdContext& ctx_;
    Transport* transport_ = nullptr;
    std::unique_ptr<QObject> transportOwner_;
    bool closed_ = false;
    bool failed_ = false;            // a failure byte was queued: input is no longer handled
    int64_t untilCloseReceived_ = 0; // bytes of a count-0 data file so far
    bool untilCloseHeld_ = false;    // its lone zero byte, not yet written
    bool inDispatch_ = false;        // handling a read: sends wait until it is done
    bool sendPending_ = false;
    bool transferOpen_ = false;    // the spool file of `slot` is this connection's
    uint64_t slotGeneration_ = 0;  // generation of `slot` when the connection took it
    bool currentComplete_ = false; // the job of `slot` was complete when last seen
    bool abortable_ = false;       // `slot` is the job of the current receive-job command
    bool discarding_ = false;      // the current file is read and dropped
    std::string hostKey_;          // the address the client counts against (may be empty)
    std::string peerText_;
    int64_t progressFrom_ = -1;           // the sweep's time the progress window began (-1: none)
    int64_t progressBytes_ = 0;           // bytes received since then
    std::vector<uint64_t> droppedLogged_; // jobs (generations) whose dropped files were logged
    std::vector<SessionJob> sessionJobs_;
    // Control files stored whose rows are brought up to date after the acknowledgement.
    struct StoredControl {
        int slot;
        uint64_t generation;
    };
    std::vector<StoredControl> storedControl_;
    // The rows of storedControl_ take their control files' contents. Runs when the
    // acknowledgements of a read have gone out, and before anything else happens to the
    // connection's jobs (the next line of a read, the session's end, a start check).
    void ApplyStoredControl();
    std::unique_ptr<char[]> buffers_;
    std::unique_ptr<QTimer> emptyFileTimer_; // made when first needed
    IdleSweep::Handle idle_; // the connection's place in the idle sweep, if it has one
};

} // namespace lpd
