// Spool file writing straight to the descriptor: file bodies arrive in large blocks,
// so a user-space buffer would only add a copy.
#include "spool/SpoolFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "spool/SpoolPaths.h"

namespace lpd {

std::string SpoolFile::PartialPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about string::insert here.
    std::string p;
    p.reserve(path.size() + 1);
    p.append(path, 0, at).append(".").append(path, at, std::string::npos);
    return p;
}

SpoolFile::SpoolFile(const std::string& path) : path_(path), partial_(PartialPath(path)) {
    // Made in the queue folder itself, never through a link in its place.
    std::string name;
    const int dir = OpenSpoolFolder(partial_, name);
    if (dir < 0) return;
    fd_ = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
}

SpoolFile::~SpoolFile() { Discard(); }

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

bool SpoolFile::Commit() {
    if (fd_ < 0) return false;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    std::string name;
    const int dir = ok ? OpenSpoolFolder(path_, name) : -1;
    if (dir >= 0) {
        const std::size_t slash = partial_.rfind('/');
        ok = ::renameat(dir, partial_.c_str() + slash + 1, dir, name.c_str()) == 0;
        ::close(dir);
        if (ok) return true;
    }
    RemoveSpoolFile(partial_);
    return false;
}

void SpoolFile::Discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    RemoveSpoolFile(partial_);
}

void ReadToEnd(int fd, std::string& text) {
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
}

} // namespace lpd
