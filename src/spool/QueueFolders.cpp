// Queue folders held open: one look-up of the name per use instead of an open and a close.
#include "spool/QueueFolders.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lpd {

HeldFolder::~HeldFolder() {
    ::close(fd_);
}

QueueFolders::~QueueFolders() {
    Clear();
}

void QueueFolders::Clear() {
    held_.clear();
}

void QueueFolders::Drop(std::size_t at) {
    held_.erase(held_.begin() + long(at));
}

std::shared_ptr<const HeldFolder> QueueFolders::Open(const std::string& dir) {
    std::size_t at = 0;
    while (at < held_.size() && held_[at].dir != dir)
        ++at;
    // The name as it is now: while it names the very folder held, the descriptor is that
    // folder (a folder held open keeps its inode, so no other folder can have its number).
    struct stat named {};
    if (::fstatat(AT_FDCWD, dir.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        if (at < held_.size()) Drop(at);
        errno = error;
        return nullptr;
    }
    if (!S_ISDIR(named.st_mode)) {
        if (at < held_.size()) Drop(at);
        errno = S_ISLNK(named.st_mode) ? ELOOP : ENOTDIR;
        return nullptr;
    }
    if (at < held_.size()) {
        Held& h = held_[at];
        if (h.device == named.st_dev && h.inode == named.st_ino) {
            h.used = ++uses_;
            return h.folder;
        }
        Drop(at);
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto folder = std::make_shared<const HeldFolder>(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return nullptr;
    if (held_.size() >= MAX_FOLDERS) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < held_.size(); ++i)
            if (held_[i].used < held_[oldest].used) oldest = i;
        Drop(oldest);
    }
    held_.push_back({dir, folder, opened.st_dev, opened.st_ino, ++uses_});
    return folder;
}

} // namespace lpd
