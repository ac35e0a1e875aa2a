// Spool file writing straight to the descriptor: file bodies arrive in large blocks,
// so a user-space buffer would only add a copy.
#include "spool/SpoolFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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

SpoolFile::SpoolFile(const std::string& path) : path_(path) {
    // Made in the queue folder itself, never through a link in its place. The hidden name
    // is the server's own; what is found under it is truncated and written.
    const std::string partial = PartialPath(path);
    file_.Create(path, {.partialName = partial.substr(partial.rfind('/') + 1),
                        .mode = 0644,
                        .folderNoFollow = true});
}

SpoolFile::SpoolFile(std::shared_ptr<const HeldFolder> folder, const std::string& path,
                     bool keepText)
    : folder_(std::move(folder)), path_(path), keepText_(keepText) {
    if (!folder_) return;
    const std::string name = path.substr(path.rfind('/') + 1);
    file_.CreateIn(folder_->Descriptor(), name, {.partialName = "." + name, .mode = 0644});
}

bool SpoolFile::Write(const char* bytes, std::size_t count) {
    if (keepText_) text_.append(bytes, count);
    return file_.Write(bytes, count);
}

bool SpoolFile::Commit() {
    // Not synced: the file is renamed to its name before the job is acknowledged, which
    // an acknowledged job needs to survive a crash or a kill -9 of the server. A sync for
    // a power cut would be two per job (control and data file), more than the rest of a
    // small job's cost on a disk that syncs slowly.
    if (keepText_) {
        // The time the file's own listing will show: the clock the file system stamps
        // with is not the one a program reads, so it is asked of the file.
        struct stat st {};
        if (!file_.IsOpen() || ::fstat(file_.Descriptor(), &st) != 0) {
            file_.Discard();
            return false;
        }
        modified_ = int64_t(st.st_mtime);
    }
    return file_.Commit(FileSync::Crash);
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
