// Document files that take their name only when complete. The final name is given
// without replacing anything (AtomicFile::CommitAs), so a document never replaces another
// one, even one another process has just finished.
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

} // namespace

std::string OutputFile::PartialPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    std::string p;
    p.reserve(path.size() + 6);
    p.append(path, 0, at).append(1, '.').append(path, at, std::string::npos);
    return p.append(PARTIAL_SUFFIX);
}

bool OutputFile::Create(const std::string& path, unsigned mode) {
    Discard();
    if (path.empty() || Exists(path)) {
        errno = EEXIST;
        return false;
    }
    const std::string partial = PartialPath(path);
    const AtomicFileOptions options{
        .partialName = partial.substr(partial.rfind('/') + 1), .mode = mode, .exclusive = true};
    // A clean-up in another process may take the lock of a file just created and remove
    // it before this one locks it: then the file is gone (no links) and is made again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!file_.Create(path, options)) return false;
        struct stat st {};
        if (::flock(file_.Descriptor(), LOCK_EX) == 0 && ::fstat(file_.Descriptor(), &st) == 0 &&
            st.st_nlink > 0) {
            path_ = path;
            return true;
        }
        file_.Discard(); // leaves a name that no longer names this file alone
    }
    return false;
}

bool OutputFile::Write(const char* bytes, std::size_t count) {
    return file_.Write(bytes, count);
}

bool OutputFile::Commit(const std::function<std::string()>& another, const NamingHook& naming) {
    if (!file_.IsOpen()) return false;
    // Write errors that come only at a close come now, while the file still has its
    // hidden name and its lock.
    if (!file_.Flush()) {
        Discard();
        return false;
    }
    struct stat st {};
    const bool tell = naming && ::fstat(file_.Descriptor(), &st) == 0;
    for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
        if (tell) naming(OutputDocument{path_, uint64_t(st.st_ino), uint64_t(st.st_size)});
        // Renamed while still open and locked, so no clean-up can take it in between; and
        // not synced: a document is written for every copy, where a sync would cost more
        // than the rest of a small copy, and what a power cut can take is the last moments'
        // documents, as of any program that writes files.
        const int err = file_.CommitAs(path_, FileSync::Crash);
        if (err == 0) return true;
        if (err != EEXIST) return false;
        std::string next = another ? another() : std::string();
        if (next.empty() || next == path_) break;
        path_ = next;
    }
    Discard();
    return false;
}

void OutputFile::Discard() {
    file_.Discard();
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
