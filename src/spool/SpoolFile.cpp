// Spool file writing straight to the descriptor: file bodies arrive in large blocks,
// so a user-space buffer would only add a copy.
#include "spool/SpoolFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lpd {

SpoolFile::SpoolFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

SpoolFile::~SpoolFile() { Close(); }

bool SpoolFile::Write(const char* bytes, std::size_t count) {
    if (fd_ < 0) return false;
    while (count > 0) {
        ssize_t n = ::write(fd_, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

void SpoolFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace lpd
