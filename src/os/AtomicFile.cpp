// Files written beside their name and renamed into place. Every step goes through the
// folder opened once at the start, so the file is made, renamed and removed in the same
// folder even when a path leading to it changes meanwhile.
#include "os/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace lpd {

namespace {

constexpr int MAX_LINK_DEPTH = 128; // links followed to a user's file
constexpr int MAX_FRESH_NAME_ATTEMPTS = 100;

// The file a chain of symbolic links ends at (`path` itself when it is no link, or when
// the chain is too long to follow).
std::string ResolveLinks(const std::string& path) {
    std::string at = path;
    for (int depth = 0; depth < MAX_LINK_DEPTH; ++depth) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char target[4096];
        const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
        if (n <= 0 || std::size_t(n) >= sizeof target) return at;
        std::string next(target, std::size_t(n));
        if (next[0] != '/') {
            const std::size_t slash = at.rfind('/');
            if (slash != std::string::npos) next.insert(0, at, 0, slash + 1);
        }
        at = std::move(next);
    }
    return path;
}

// Splits `path` into its folder and the name in it; false for a path ending in '/'.
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? std::string("/") : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    return !name.empty();
}

// The folder for the *at calls. Without the right to read it, still one to make and
// rename files in (then it cannot be synced).
int OpenFolder(const std::string& folder, bool noFollow) {
    const int follow = noFollow ? O_NOFOLLOW : 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    if (fd < 0 && errno == EACCES)
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | follow);
    return fd;
}

std::string FreshName(const std::string& name) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long seed =
            (unsigned long long)now.tv_nsec ^ ((unsigned long long)::getpid() << 20);
        for (unsigned char& r : random) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            r = (unsigned char)(seed >> 56);
        }
    }
    // Built by appending: GCC 12 warns wrongly (-Wrestrict) about "." + name here.
    std::string out;
    out.reserve(name.size() + 8);
    out.append(1, '.').append(name).append(1, '.');
    for (unsigned char r : random)
        out.push_back(LETTERS[r % (sizeof LETTERS - 1)]);
    return out;
}

// Gives `from` (in `folder`) the name `to` unless `to` exists: 0, or the errno of the
// failure (EEXIST when the name is taken). Where the file system has no
// RENAME_NOREPLACE, a hard link fails on an existing name as well; where it has no hard
// links either (FAT, some network shares), the name is checked before the rename.
int RenameNoReplace(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::linkat(folder, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
        ::unlinkat(folder, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::renameat(folder, from.c_str(), AT_FDCWD, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Create(const std::string& path, const AtomicFileOptions& options) {
    Discard();
    inode_ = 0;
    writeFailed_ = flushed_ = false;
    writeError_ = 0;
    std::string folder;
    if (!SplitPath(options.userFile ? ResolveLinks(path) : path, folder, name_)) {
        errno = EINVAL;
        return false;
    }
    folder_ = OpenFolder(folder, options.folderNoFollow);
    if (folder_ < 0) return false;
    ownsFolder_ = true;
    return CreateInFolder(options);
}

bool AtomicFile::CreateIn(int folder, const std::string& name, const AtomicFileOptions& options) {
    Discard();
    inode_ = 0;
    writeFailed_ = flushed_ = false;
    writeError_ = 0;
    if (folder < 0 || name.empty() || name.find('/') != std::string::npos || options.userFile) {
        errno = folder < 0 ? EBADF : EINVAL;
        return false;
    }
    name_ = name;
    folder_ = folder;
    ownsFolder_ = false;
    return CreateInFolder(options);
}

bool AtomicFile::CreateInFolder(const AtomicFileOptions& options) {
    mode_t setMode = 0; // set by fchmod when not 0: the umask does not apply
    if (options.exactMode) setMode = mode_t(options.mode) & 07777;
    struct stat existing {};
    if (options.userFile && ::fstatat(folder_, name_.c_str(), &existing, 0) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            CloseFolder();
            errno = EISDIR;
            return false;
        }
        if (::faccessat(folder_, name_.c_str(), W_OK, 0) != 0) {
            const int error = errno;
            CloseFolder();
            errno = error;
            return false;
        }
        setMode = existing.st_mode & 07777;
    }
    // A file whose bits are set afterwards is made readable by its owner alone until then.
    const mode_t openMode = setMode != 0 ? 0600 : mode_t(options.mode);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.partialNoFollow ? O_NOFOLLOW : 0);
    if (options.partialName.empty()) {
        for (int attempt = 0; attempt < MAX_FRESH_NAME_ATTEMPTS && fd_ < 0; ++attempt) {
            partial_ = FreshName(name_);
            fd_ = ::openat(folder_, partial_.c_str(), flags | O_EXCL, openMode);
            if (fd_ < 0 && errno != EEXIST) break;
        }
    } else {
        partial_ = options.partialName;
        fd_ = ::openat(folder_, partial_.c_str(), flags | (options.exclusive ? O_EXCL : O_TRUNC),
                       openMode);
    }
    // The name's own identity, for RemovePartial: where the open may have followed a link
    // found under the partial name, the link is what is removed.
    const bool mayFollow =
        !options.partialNoFollow && !options.partialName.empty() && !options.exclusive;
    struct stat made {};
    if (fd_ < 0) return Failed(errno);
    if (mayFollow ? ::fstatat(folder_, partial_.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0
                  : ::fstat(fd_, &made) != 0)
        return Failed(errno);
    device_ = made.st_dev;
    inode_ = made.st_ino;
    if (setMode != 0 && ::fchmod(fd_, setMode) != 0) return Failed(errno);
    return true;
}

bool AtomicFile::Write(const char* bytes, std::size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    while (count > 0) {
        const ssize_t n = ::write(fd_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            writeFailed_ = true;
            writeError_ = n < 0 ? errno : ENOSPC;
            errno = writeError_;
            return false;
        }
        bytes += n;
        count -= std::size_t(n);
    }
    return true;
}

bool AtomicFile::Commit(FileSync sync) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (writeFailed_) return Failed(writeError_);
    if (sync == FileSync::PowerLoss && !SyncData()) return Failed(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) return Failed(errno);
    if (::renameat(folder_, partial_.c_str(), folder_, name_.c_str()) != 0) return Failed(errno);
    if (sync == FileSync::PowerLoss) SyncFolder(folder_);
    CloseFolder();
    return true;
}

bool AtomicFile::Flush() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const int probe = ::dup(fd_);
    if (probe >= 0 && ::close(probe) != 0 && errno != EINTR) return false;
    flushed_ = true;
    return true;
}

int AtomicFile::CommitAs(const std::string& path, FileSync sync) {
    if (fd_ < 0) return EBADF;
    if (writeFailed_) {
        Failed(writeError_);
        return writeError_;
    }
    if (!flushed_ && !Flush()) {
        const int error = errno;
        Failed(error);
        return error;
    }
    if (sync == FileSync::PowerLoss && !SyncData()) {
        const int error = errno;
        Failed(error);
        return error;
    }
    const int renamed = RenameNoReplace(folder_, partial_, path);
    if (renamed == EEXIST) return EEXIST;
    if (renamed != 0) {
        Failed(renamed);
        return renamed;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(path.c_str());
        CloseFolder();
        return error;
    }
    if (sync == FileSync::PowerLoss) SyncFolderOf(path);
    CloseFolder();
    return 0;
}

void AtomicFile::Discard() {
    if (fd_ >= 0) {
        RemovePartial();
        ::close(fd_);
        fd_ = -1;
    }
    CloseFolder();
}

bool AtomicFile::Failed(int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    RemovePartial();
    CloseFolder();
    errno = error;
    return false;
}

void AtomicFile::RemovePartial() {
    // Only while the name still names this file: a clean-up may have removed it, and
    // another writer made a new one under the same name since.
    struct stat named {};
    if (folder_ >= 0 && !partial_.empty() && inode_ != 0 &&
        ::fstatat(folder_, partial_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == device_ && named.st_ino == inode_)
        ::unlinkat(folder_, partial_.c_str(), 0);
    inode_ = 0;
}

bool AtomicFile::SyncData() {
    // A file system that cannot sync (some special ones) leaves it to its own devices.
    return ::fdatasync(fd_) == 0 || errno == EINVAL || errno == EROFS;
}

void AtomicFile::SyncFolder(int folder) {
    // The name is given by now; a folder that cannot be synced (opened without the right
    // to read it) keeps it as the file system keeps any name.
    ::fsync(folder);
}

void AtomicFile::CloseFolder() {
    if (folder_ >= 0 && ownsFolder_) ::close(folder_);
    folder_ = -1;
    ownsFolder_ = true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileSync sync,
                         const AtomicFileOptions& options) {
    AtomicFile file;
    if (!file.Create(path, options)) return false;
    if (!file.Write(bytes.data(), bytes.size())) {
        const int error = errno;
        file.Discard();
        errno = error;
        return false;
    }
    return file.Commit(sync);
}

void SyncFolderOf(const std::string& path) {
    std::string folder, name;
    if (!SplitPath(ResolveLinks(path), folder, name)) return;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace lpd
