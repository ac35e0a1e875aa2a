// The printing lock on a job's control file.
#include "spool/PrintingLock.h"

#include <fcntl.h>
#include <unistd.h>

namespace lpd {

void PrintingLock::Take(const std::string& controlPath) {
    Release();
    const int fd = ::open(controlPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Never waits: a reader's query takes no lock, and nothing else locks control files.
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

void PrintingLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

bool IsBeingPrinted(const std::string& controlPath) {
    const int fd = ::open(controlPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock query {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    const bool locked = ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

} // namespace lpd
