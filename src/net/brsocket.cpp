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
    emptyFileTimer_.setSingleShot(true);
    emptyFileTimer_.setInterval(EMPTY_FILE_WAIT_MS);
    connect(&emptyFileTimer_, &QTimer::timeout, this, [this] { CompleteEmptyDataFile(); });
}

brsocket::~brsocket() {
    if (!closed_) {
        ReleaseSpoolFile();
        if (transport_) transport_->Close();
    }
}

void brsocket::SetTransport(Transport* transport, std::unique_ptr<QObject> owner) {
    transport_ = transport;
    transportOwner_ = std::move(owner);
}

void brsocket::OnReadable() { OnReceive(0); }
void brsocket::OnWritable() { OnSend(0); }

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
    char* target = direct ? ctx_.fileBuffer.data() : recvBuf + recvLen;
    std::size_t capacity = direct ? std::size_t(std::min<int64_t>(int64_t(ctx_.fileBuffer.size()),
                                                                  bytesRemaining + 1))
                                  : std::size_t(RECV_CAPACITY - recvLen);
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
    ctx_.log.LogTraffic("HOST", target, n);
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
}

void brsocket::Consume(const char* bytes, long count) {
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
                if (recvLen >= RECV_CAPACITY) SendAck(1);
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
            std::memmove(recvBuf, recvBuf + took, std::size_t(recvLen - took));
            recvLen -= int32_t(took);
        } else {
            recvLen = 0;
        }
    }
    if (failed_ || closeAfterSend) recvLen = 0;
}

void brsocket::SendAck(uint8_t byte) {
    if (sendLen < SEND_CAPACITY) sendBuf[sendLen++] = char(byte);
    if (byte == 1) {
        closeAfterSend = 1;
        failed_ = true;
    }
    ArmSend();
}

void brsocket::SendFinalReply(const std::string& text) {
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

void brsocket::OnClose(int) {
    if (closed_) return;
    closeAfterSend = 1;
    emptyFileTimer_.stop();
    if (state == ConnectionState::ReceiveDataFile && JobTable::ValidSlot(slot) &&
        ctx_.jobs.Slot(slot).spoolFile) {
        if (bytesAnnounced == LENGTH_UNTIL_CLOSE) {
            FinishOpenDataFile();
        } else if (bytesRemaining == 0) {
            // Every announced byte is there and only the closing zero byte is missing
            // (CUPS's stream mode sends none): the file is complete.
            WriteSpoolData(slot, nullptr, 1, true);
            ctx_.jobs.MarkDataReceived(slot);
            ctx_.jobs.SetJobProgress(slot, JobState::Idle, 0, -1);
            state = ConnectionState::AwaitSubcommand;
        }
    }
    // A transfer cut short keeps its partial file, but not the open descriptor: the
    // client's retry of the same job must be able to open it again.
    ReleaseSpoolFile();
    if (JobTable::ValidSlot(slot) && ctx_.startCheck) ctx_.startCheck();
    CloseSocket();
}

void brsocket::ReleaseSpoolFile() {
    if (state != ConnectionState::ReceiveControlFile && state != ConnectionState::ReceiveDataFile)
        return;
    if (!JobTable::ValidSlot(slot)) return;
    ctx_.jobs.Slot(slot).spoolFile.reset();
}

void brsocket::CloseSocket() {
    if (closed_) return;
    closed_ = true;
    emptyFileTimer_.stop();
    if (transport_) transport_->Close();
    emit closed();
    deleteLater();
}

} // namespace lpd
