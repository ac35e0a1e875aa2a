// Document files that take their name only when complete. The final name is given with
// renameat2(RENAME_NOREPLACE), or link and unlink where the file system lacks it, so a
// document never replaces another one, even one another process has just finished.
#include "output/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lpd {

namespace {

constexpr int MAX_NAME_ATTEMPTS = 100; // fresh names tried when the final one is taken

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives `from` the name `to` unless `to` exists. 0, or the errno of the failure (EEXIST
// when the name is taken).
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // No RENAME_NOREPLACE here: a hard link fails on an existing name as well.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
    // Nor hard links (FAT, some network shares): check, then rename.
    if (Exists(to)) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string OutputFile::PartialPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    std::string p;
    p.reserve(path.size() + 6);
    p.append(path, 0, at).append(1, '.').append(path, at, std::string::npos);
    return p.append(PARTIAL_SUFFIX);
}

OutputFile::~OutputFile() {
    Discard();
}

bool OutputFile::Create(const std::string& path, unsigned mode) {
    Discard();
    if (path.empty() || Exists(path)) {
        errno = EEXIST;
        return false;
    }
    std::string partial = PartialPath(path);
    // A clean-up in another process may take the lock of a file just created and remove
    // it before this one locks it: then the file is gone (no links) and is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
        if (fd < 0) return false;
        struct stat st {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            fd_ = fd;
            path_ = path;
            partial_ = partial;
            return true;
        }
        ::close(fd);
    }
    return false;
}

bool OutputFile::Write(const char* bytes, std::size_t count) {
    if (fd_ < 0) return false;
    while (count > 0) {
        ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

bool OutputFile::Commit(const std::function<std::string()>& another, const NamingHook& naming) {
    if (fd_ < 0) return false;
    // A file system that reports write errors only when the file is closed (NFS, FUSE)
    // does so at the close of any of its descriptors: a duplicate is closed first, so the
    // error comes while the file still has its hidden name and its lock. (Without a
    // descriptor to spare the check is left to the last close.)
    int probe = ::dup(fd_);
    if (probe >= 0 && ::close(probe) != 0 && errno != EINTR) {
        Discard();
        return false;
    }
    struct stat st {};
    const bool tell = naming && ::fstat(fd_, &st) == 0;
    // Renamed while still open and locked, so no clean-up can take it in between.
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        if (tell) naming(OutputDocument{path_, uint64_t(st.st_ino), uint64_t(st.st_size)});
        int err = RenameNoReplace(partial_, path_);
        if (err == 0) {
            int closed = ::close(fd_);
            fd_ = -1;
            // An error of the last close means the bytes may not all be in the file:
            // the document does not stay under its name.
            if (closed != 0 && errno != EINTR) {
                ::unlink(path_.c_str());
                return false;
            }
            return true;
        }
        if (err != EEXIST) break;
        std::string next = another ? another() : std::string();
        if (next.empty() || next == path_) break;
        path_ = next;
    }
    Discard();
    return false;
}

void OutputFile::Discard() {
    if (fd_ < 0) return;
    ::unlink(partial_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool OutputFile::RemoveIfAbandoned(const std::string& partialPath) {
    int fd = ::open(partialPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(partialPath.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace lpd
