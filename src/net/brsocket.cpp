// Connection framing: reads, the consume loop, acknowledgements and replies, close.
//
// Lines are framed in the 2000-byte receive buffer. A file body that starts with the
// buffer empty is read in large blocks straight from the socket into its spool file,
// never past the file's own end, so what follows it is framed as usual. Acknowledgements
// queued while a read is being handled go out in one send at the end of that read.
#include "net/brsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lpd {

brsocket::brsocket(LpdContext& context, QObject* parent) : QObject(parent), ctx_(context) {
    // The idle time-out runs from the connection's start and starts again with every
    // read that brings bytes; 0 switches it off. The sweep keeps every connection in the
    // order of its last activity all the same, for finding the one idle longest.
    const int64_t idleSeconds = std::max<int64_t>(ctx_.settings.idle_timeout, 0);
    ctx_.idleSweep.Add(this, std::min<int64_t>(idleSeconds, INT32_MAX / 1000) * 1000, idle_);
}

brsocket::~brsocket() {
    ctx_.idleSweep.Remove(idle_);
    if (!hostKey_.empty()) ctx_.hosts.Leave(hostKey_, this);
    if (!closed_) {
        EndSession();
        if (transport_) transport_->Close();
    }
}

void brsocket::SetTransport(Transport* transport, std::unique_ptr<QObject> owner) {
    transport_ = transport;
    transportOwner_ = std::move(owner);
}

void brsocket::SetPeer(const std::string& hostKey, const std::string& peerText) {
    if (!hostKey_.empty()) ctx_.hosts.Leave(hostKey_, this);
    hostKey_ = hostKey;
    peerText_ = peerText;
    if (!hostKey_.empty() && !closed_) ctx_.hosts.Join(hostKey_, peerText_, this);
}

void brsocket::EnsureBuffers() {
    if (buffers_) return;
    buffers_ = std::make_unique<char[]>(std::size_t(RECV_CAPACITY + 10 + SEND_CAPACITY + 10));
    recvBuf = buffers_.get();
    sendBuf = recvBuf + RECV_CAPACITY + 10;
}

void brsocket::StartEmptyFileWait() {
    if (!emptyFileTimer_) {
        emptyFileTimer_ = std::make_unique<QTimer>();
        emptyFileTimer_->setSingleShot(true);
        emptyFileTimer_->setInterval(EMPTY_FILE_WAIT_MS);
        connect(emptyFileTimer_.get(), &QTimer::timeout, this, [this] { CompleteEmptyDataFile(); });
    }
    emptyFileTimer_->start();
}

void brsocket::StopEmptyFileWait() {
    if (emptyFileTimer_) emptyFileTimer_->stop();
}

void brsocket::OnReadable() {
    OnReceive(0);
}
void brsocket::OnWritable() {
    OnSend(0);
}

void brsocket::OnReceive(int error) {
    if (error != 0 || closed_ || !transport_) return;
    int err = 0;
    if (failed_ || closeAfterSend) {
        // The answer is final: what the client still sends is read and dropped.
        long n = transport_->Receive(ctx_.fileBuffer.data(), ctx_.fileBuffer.size(), err);
        if (n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK)) OnClose(err);
        return;
    }
    const bool fileState =
        state == ConnectionState::ReceiveControlFile || state == ConnectionState::ReceiveDataFile;
    const bool direct = fileState && recvLen == 0;
    // Until the first byte has come there is no buffer of the connection's own: the read
    // goes to the shared one and what it brought is moved over.
    const bool first = !direct && !recvBuf;
    char* target = direct || first ? ctx_.fileBuffer.data() : recvBuf + recvLen;
    // Every read is bounded by the buffer it goes into; a file body's read also by what
    // is left of the file (its bytes and the zero byte, at most MAX_FILE_COUNT + 1).
    std::size_t capacity = std::size_t(RECV_CAPACITY - recvLen);
    if (direct) {
        capacity = ctx_.fileBuffer.size();
        if (!untilClose && bytesRemaining >= 0 && bytesRemaining < int64_t(capacity))
            capacity = std::size_t(bytesRemaining + 1);
    }
    if (capacity == 0) return;
    long n = transport_->Receive(target, capacity, err);
    if (n == 0) {
        OnClose(0);
        return;
    }
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        ctx_.log.LogTraffic("HOST", nullptr, -1);
        // A reset connection stays readable: it has ended, as if the peer had closed.
        if (err == ECONNRESET || err == ENOTCONN || err == ETIMEDOUT || err == EBADF) OnClose(err);
        return;
    }
    if (first) {
        EnsureBuffers();
        std::memcpy(recvBuf, target, std::size_t(n));
        target = recvBuf;
    }
    ctx_.log.LogTraffic("HOST", target, n);
    ctx_.idleSweep.Touch(idle_);
    if (TooSlow(n)) return;
    inDispatch_ = true;
    if (direct) {
        long took = ReceiveFileBytes(target, n);
        if (took < n && !failed_ && !closeAfterSend) Consume(target + took, n - took);
    } else {
        recvLen += int32_t(n);
        ConsumeBuffer();
    }
    inDispatch_ = false;
    if (sendPending_) OnSend(0);
    if (!storedControl_.empty()) ApplyStoredControl();
    FollowProgress();
}

bool brsocket::InTheMiddle() const {
    if (closed_ || failed_ || closeAfterSend) return false;
    // A file, a line begun, or a job taken whose files have not all come: a client
    // that holds a slot is in the middle of its exchange.
    return state == ConnectionState::ReceiveControlFile ||
           state == ConnectionState::ReceiveDataFile || recvLen > 0 || ArrivingJobs() > 0;
}

void brsocket::FollowProgress() {
    if (ctx_.settings.min_transfer_rate <= 0 || !InTheMiddle()) {
        progressFrom_ = -1;
    } else if (progressFrom_ < 0) {
        // The window begins with what this read began; its own bytes are not counted.
        progressFrom_ = ctx_.idleSweep.Now();
        progressBytes_ = 0;
    }
}

bool brsocket::TooSlow(long n) {
    const int64_t rate = ctx_.settings.min_transfer_rate;
    if (rate <= 0 || progressFrom_ < 0) return false;
    progressBytes_ += n;
    const int64_t now = ctx_.idleSweep.Now();
    const int64_t elapsed = now - progressFrom_;
    if (elapsed < std::max<int64_t>(ctx_.settings.transfer_window, 1) * 1000) return false;
    // In floating point: neither a long silence nor a large count can overflow it.
    if (double(progressBytes_) * 1000.0 >= double(rate) * double(elapsed)) {
        progressFrom_ = now;
        progressBytes_ = 0;
        return false;
    }
    const std::string amount =
        std::to_string(progressBytes_) + (progressBytes_ == 1 ? " byte in " : " bytes in ") +
        std::to_string(elapsed / 1000) + "." + std::to_string(elapsed % 1000 / 100) + " s";
    ctx_.events.ConnectionRefused(
        "Closed a connection from " + (peerText_.empty() ? std::string("a client") : peerText_) +
        ": it sent " + amount + ", below min_transfer_rate (" + std::to_string(rate) + " bytes/s)");
    EndAsIdle("Connection closed: " + amount + ", below the minimum transfer rate");
    return true;
}

void brsocket::Consume(const char* bytes, long count) {
    if (count > 0) EnsureBuffers();
    while (count > 0 && !closed_ && !failed_ && !closeAfterSend) {
        long room = RECV_CAPACITY - recvLen;
        long take = std::min(room, count);
        std::memcpy(recvBuf + recvLen, bytes, std::size_t(take));
        recvLen += int32_t(take);
        bytes += take;
        count -= take;
        ConsumeBuffer();
        if (take == 0) break;
    }
}

void brsocket::ConsumeBuffer() {
    while (recvLen > 0 && !closed_ && !failed_ && !closeAfterSend) {
        if (state == ConnectionState::AwaitCommand || state == ConnectionState::AwaitSubcommand) {
            char* lf = static_cast<char*>(std::memchr(recvBuf, '\n', std::size_t(recvLen)));
            if (!lf) {
                // A line that fills the whole buffer can never complete: refuse it.
                if (recvLen >= RECV_CAPACITY) {
                    ctx_.events.RequestRefused(queueName, "command line too long");
                    SendAck(1);
                }
                break;
            }
            *lf = 0;
            int length = int(lf - recvBuf) + 1;
            if (state == ConnectionState::AwaitCommand)
                HandleCommand(recvBuf, length);
            else
                HandleSubcommand(recvBuf, length);
            std::memmove(recvBuf, recvBuf + length, std::size_t(recvLen - length));
            recvLen -= length;
        } else if (state == ConnectionState::ReceiveControlFile ||
                   state == ConnectionState::ReceiveDataFile) {
            long took = ReceiveFileBytes(recvBuf, recvLen);
            if (took <= 0) break; // never loop on bytes nobody takes
            std::memmove(recvBuf, recvBuf + took, std::size_t(recvLen - took));
            recvLen -= int32_t(took);
        } else {
            recvLen = 0;
        }
    }
    if (failed_ || closeAfterSend) recvLen = 0;
}

void brsocket::SendAck(uint8_t byte) {
    EnsureBuffers();
    if (sendLen < SEND_CAPACITY) sendBuf[sendLen++] = char(byte);
    if (byte == 1) {
        closeAfterSend = 1;
        failed_ = true;
        // A failure ends the session: what it left unfinished goes now, not at the close.
        EndSession();
    }
    ArmSend();
}

void brsocket::SendFinalReply(const std::string& text) {
    EnsureBuffers();
    std::size_t n = std::min<std::size_t>(text.size(), SEND_CAPACITY);
    std::memcpy(sendBuf, text.data(), n);
    sendLen = int32_t(n);
    closeAfterSend = 1;
    ArmSend();
}

void brsocket::ArmSend() {
    if (inDispatch_)
        sendPending_ = true;
    else
        OnSend(0);
}

void brsocket::OnSend(int error) {
    sendPending_ = false;
    if (error != 0 || closed_ || !transport_) return;
    if (sendLen == 0) {
        if (closeAfterSend) CloseSocket();
        return;
    }
    int err = 0;
    long n = transport_->Send(sendBuf, std::size_t(sendLen), err);
    ctx_.log.LogTraffic("LPD", sendBuf, n);
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK) {
            transport_->ArmWrite();
            return;
        }
        ApplyStoredControl();
        if (JobTable::ValidSlot(slot) && ctx_.startCheck) ctx_.startCheck();
        transport_->Shutdown();
        closeAfterSend = 1;
        return;
    }
    if (n < sendLen) {
        std::memmove(sendBuf, sendBuf + n, std::size_t(sendLen - n));
        sendLen -= int32_t(n);
        transport_->ArmWrite();
        return;
    }
    sendLen = 0;
    if (closeAfterSend) CloseSocket();
}

void brsocket::OnClose(int error) {
    if (closed_) return;
    closeAfterSend = 1;
    StopEmptyFileWait();
    if (state == ConnectionState::ReceiveDataFile && !failed_ && transferOpen_ && SlotStillOurs()) {
        if (untilClose) {
            FinishOpenDataFile();
        } else if (bytesAnnounced > MAX_TRUSTED_COUNT && bytesRemaining > 0 && error == 0) {
            // A client without byte counting: its file ends at its (orderly) close. A
            // reset is a transfer cut short, as for any count.
            FinishOpenDataFile();
        } else if (bytesRemaining == 0) {
            // Every announced byte is there and only the closing zero byte is missing
            // (CUPS's stream mode sends none): the file is complete.
            transferOpen_ = false;
            if (WriteSpoolData(slot, nullptr, 1, true)) {
                NoteDataFile();
                ctx_.jobs.MarkDataReceived(slot);
                ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, -1);
                state = ConnectionState::AwaitSubcommand;
            }
        }
    }
    // A transfer cut short leaves nothing: its hidden file goes, and a job this
    // connection started but did not complete goes with its files and its row.
    EndSession();
    if (JobTable::ValidSlot(slot) && ctx_.startCheck) ctx_.startCheck();
    CloseSocket();
}

void brsocket::ReleaseSpoolFile() {
    // Only this connection's own file: after its job was removed the slot may hold
    // another connection's transfer.
    if (transferOpen_ && SlotStillOurs()) ctx_.jobs.Slot(slot).spoolFile.reset();
    transferOpen_ = false;
}

void brsocket::OnIdleTimeout() {
    EndAsIdle("Connection closed: nothing received within the idle time-out");
}

void brsocket::Evict(const std::string& why) {
    EndAsIdle(why);
}

void brsocket::EndAsIdle(const std::string& logText) {
    if (closed_) return;
    ctx_.log.LogMessage(logText.c_str());
    closeAfterSend = 1;
    StopEmptyFileWait();
    // A file of unannounced length is not complete because its client fell silent.
    EndSession();
    if (JobTable::ValidSlot(slot) && ctx_.startCheck) ctx_.startCheck();
    CloseSocket();
}

void brsocket::CloseSocket() {
    if (closed_) return;
    closed_ = true;
    StopEmptyFileWait();
    ctx_.idleSweep.Remove(idle_);
    if (!hostKey_.empty()) ctx_.hosts.Leave(hostKey_, this);
    EndSession();
    if (transport_) transport_->Close();
    emit closed();
    deleteLater();
}

} // namespace lpd
