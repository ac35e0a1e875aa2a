// Control file parsing. A control file is read in pieces of at most 198 bytes, each
// handled as a line: its first byte is the command letter, the rest up to the line
// feed is the operand.
#include "spool/ControlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spool/SpoolPaths.h"

namespace lpd {

bool IsPrintLetter(char c) {
    return c != 0 && std::strchr("cdfglnoprtv", c) != nullptr;
}

bool IsControlFileName(const char* name) {
    return name[0] == 'c' && name[1] == 'f' &&
           ((name[2] >= 'A' && name[2] <= 'Z') || (name[2] >= 'a' && name[2] <= 'z'));
}

bool IsJobFileName(std::string_view name, char kind) {
    if (name.size() < 7 || name[0] != kind || name[1] != 'f') return false;
    const char letter = name[2];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
    for (std::size_t i = 3; i < 6; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    for (std::size_t i = 6; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

bool IsOwnDataFile(std::string_view operand, std::string_view controlName) {
    return IsJobFileName(controlName, 'c') && IsJobFileName(operand, 'd') &&
           operand.substr(3) == controlName.substr(3);
}

namespace {

std::string_view BaseName(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    return path;
}

// The whole file through an open descriptor, at most CONTROL_FILE_MAX bytes; false when
// it is larger (nothing of it is parsed then). `st` gets the file's status.
bool ReadControlText(int fd, std::string& text, struct stat& st) {
    text.clear();
    if (::fstat(fd, &st) != 0) st = {};
    if (st.st_size > CONTROL_FILE_MAX) return false;
    char block[16384];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true; // a read error ends it like the file's end
        // The file may have grown since fstat.
        if (text.size() + std::size_t(n) > std::size_t(CONTROL_FILE_MAX)) return false;
        text.append(block, std::size_t(n));
    }
}

// Opens the file (flags as for open) and reads it; -1 when it cannot be opened or read
// whole. The caller closes the descriptor.
int OpenControlFile(const std::string& path, int flags, std::string& text, struct stat& st) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!ReadControlText(fd, text, st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pieces of control file text, as fgets into a 199-byte buffer reads them: up to
// and including a line feed, at most CONTROL_PIECE bytes. The search for the line end
// looks no further than the piece, so a line of any length costs its length once.
class Pieces {
  public:
    explicit Pieces(std::string_view text) : text_(text) {}
    // The offset of the next piece.
    std::size_t Offset() const { return pos_; }
    bool Next(std::string_view& piece) {
        if (pos_ >= text_.size()) return false;
        const char* at = text_.data() + pos_;
        std::size_t len = std::min(text_.size() - pos_, CONTROL_PIECE);
        if (const void* lf = std::memchr(at, '\n', len))
            len = std::size_t(static_cast<const char*>(lf) - at) + 1;
        piece = std::string_view(at, len);
        pos_ += len;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The operand of a piece: everything after the letter, without a trailing line feed.
// A piece that does not end in a line feed (the file's last line, or a long line cut
// into pieces) keeps all of its bytes.
std::string_view Operand(std::string_view piece) {
    std::size_t end = piece.size();
    if (end > 0 && piece[end - 1] == '\n') --end;
    return end > 0 ? piece.substr(1, end - 1) : std::string_view();
}

// A print line of the job's own: a print letter, and the name of one of its data files.
bool IsOwnPrintLine(std::string_view piece, std::string_view controlName) {
    return piece.size() >= 2 && IsPrintLetter(piece[0]) &&
           IsOwnDataFile(Operand(piece), controlName);
}

// The offset of the first print line not yet done, or -1.
long FirstPrintLine(std::string_view text, std::string_view controlName) {
    Pieces pieces(text);
    std::string_view piece;
    std::size_t start = pieces.Offset();
    while (pieces.Next(piece)) {
        if (IsOwnPrintLine(piece, controlName)) return long(start);
        start = pieces.Offset();
    }
    return -1;
}

// Writes '#' over the letter at `offset`; false when the write failed.
bool WriteDoneMark(int fd, long offset) {
    ssize_t n;
    do {
        n = ::pwrite(fd, "#", 1, off_t(offset));
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

} // namespace

bool ParseControlText(std::string_view text, std::string_view controlName, ControlFileInfo& info) {
    info = ControlFileInfo{};
    int printIndex = 0, unlinkIndex = 0;
    const bool keyed = IsJobFileName(controlName, 'c');
    Pieces pieces(text);
    std::string_view piece;
    while (pieces.Next(piece)) {
        if (piece.size() < 2) continue;
        char letter = piece[0];
        std::string_view operand = Operand(piece);
        if (IsPrintLetter(letter)) {
            // Only the job's own data files: never the queue's config or status file,
            // nor the files of another job.
            if (!keyed || !IsOwnDataFile(operand, controlName)) {
                if (info.skippedPrintFiles.size() < std::size_t(CONTROL_ENTRIES))
                    info.skippedPrintFiles.emplace_back(operand);
                ++info.skippedPrintLines;
                continue;
            }
            info.copies += 1;
            info.printFiles[std::size_t(printIndex)].assign(operand);
            // Characters 5 to 7 of the line: the three digits after the letter and "dfA".
            if (piece.size() >= 5) {
                int value = 0, digits = 0;
                for (std::size_t i = 4; i < piece.size() && i < 7 && piece[i] >= '0' && piece[i] <= '9'; ++i) {
                    value = value * 10 + (piece[i] - '0');
                    ++digits;
                }
                if (digits > 0) info.jobNumber = value;
            }
            printIndex = (printIndex + 1) % CONTROL_ENTRIES;
            continue;
        }
        switch (letter) {
        case 'U':
            if (!keyed || !IsOwnDataFile(operand, controlName)) break;
            info.unlinkFiles[std::size_t(unlinkIndex)].assign(operand);
            unlinkIndex = (unlinkIndex + 1) % CONTROL_ENTRIES;
            break;
        case 'N':
            info.sourceName.assign(operand);
            break;
        case 'P':
            info.userName.assign(operand);
            break;
        case 'J':
            info.jobName.assign(operand);
            break;
        case 'C':
            info.className.assign(operand);
            break;
        case 'H':
            info.hostName.assign(operand);
            break;
        default: break;
        }
    }
    return !info.printFiles[0].empty();
}

bool ParseControlFile(const std::string& path, ControlFileInfo& info) {
    std::string text;
    struct stat st {};
    int fd = OpenControlFile(path, O_RDONLY, text, st);
    if (fd < 0) {
        info = ControlFileInfo{};
        return false;
    }
    ::close(fd);
    if (!ParseControlText(text, BaseName(path), info)) return false;
    // The time of the file just read (not a look-up of the name again).
    info.controlTime = int64_t(st.st_mtime);
    return true;
}

bool ListJobDataFiles(const std::string& path, std::vector<std::string>& pending,
                      std::vector<std::string>& named) {
    pending.clear();
    named.clear();
    std::string text;
    struct stat st {};
    int fd = OpenControlFile(path, O_RDONLY, text, st);
    if (fd < 0) return false;
    ::close(fd);
    const std::string_view controlName = BaseName(path);
    Pieces pieces(text);
    std::string_view piece;
    while (pieces.Next(piece)) {
        if (piece.size() < 2) continue;
        const char letter = piece[0];
        const bool print = IsPrintLetter(letter);
        if (!print && letter != '#' && letter != 'U') continue;
        std::string_view operand = Operand(piece);
        if (!IsOwnDataFile(operand, controlName)) continue;
        if (print) pending.emplace_back(operand);
        // At most 52 names (the job's key with each letter), so the search stays short.
        if (std::find(named.begin(), named.end(), operand) == named.end())
            named.emplace_back(operand);
    }
    return true;
}

void MarkFirstPrintLineDone(const std::string& path) {
    std::string text;
    struct stat st {};
    int fd = OpenControlFile(path, O_RDWR, text, st);
    if (fd < 0) return;
    long offset = FirstPrintLine(text, BaseName(path));
    if (offset >= 0) WriteDoneMark(fd, offset);
    ::close(fd);
}

long FirstPrintLineOffset(const std::string& path) {
    std::string text;
    struct stat st {};
    int fd = OpenControlFile(path, O_RDONLY, text, st);
    if (fd < 0) return -1;
    ::close(fd);
    return FirstPrintLine(text, BaseName(path));
}

bool MarkPrintLineDoneAt(const std::string& path, long offset) {
    if (offset < 0) return false;
    std::string text;
    struct stat st {};
    int fd = OpenControlFile(path, O_RDWR, text, st);
    if (fd < 0) return false;
    const std::string_view controlName = BaseName(path);
    // The line must start at a piece boundary, as the print paths read the file.
    Pieces pieces(text);
    std::string_view piece;
    std::size_t start = pieces.Offset();
    bool marked = false;
    while (long(start) <= offset && pieces.Next(piece)) {
        if (long(start) == offset) {
            if (piece.size() >= 2 && IsOwnDataFile(Operand(piece), controlName)) {
                if (piece[0] == '#')
                    marked = true;
                else if (IsPrintLetter(piece[0]))
                    marked = WriteDoneMark(fd, offset);
            }
            break;
        }
        start = pieces.Offset();
    }
    if (::close(fd) != 0) marked = false;
    return marked;
}

namespace {
// A file time counts as settled once it is more than 50 ms old: longer than any step of
// the file system's clock, so a later change gives a later time.
bool Settled(const timespec& modified) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ageNs = (int64_t(now.tv_sec) - modified.tv_sec) * 1000000000LL +
                    (now.tv_nsec - modified.tv_nsec);
    return ageNs > 50000000LL;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace

const ControlFileInfo* ControlFileCache::Parse(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        entries_.erase(path);
        return nullptr;
    }
    return Check(path, st);
}

const ControlFileInfo* ControlFileCache::Check(const std::string& path, const struct ::stat& st) {
    auto it = entries_.find(path);
    if (it != entries_.end()) {
        const Entry& e = it->second;
        if (e.settled && e.inode == st.st_ino && e.size == st.st_size &&
            SameTime(e.modified, st.st_mtim))
            return e.parsed ? &e.info : nullptr;
    } else {
        if (entries_.size() >= MAX_ENTRIES) entries_.clear();
        it = entries_.emplace(path, Entry{}).first;
    }
    Entry& e = it->second;
    e.inode = st.st_ino;
    e.size = st.st_size;
    e.modified = st.st_mtim;
    e.settled = Settled(st.st_mtim);
    e.parsed = ParseControlFile(path, e.info);
    return e.parsed ? &e.info : nullptr;
}

bool ControlFileCache::ListControlFiles(const std::string& dir, std::vector<Listed>& out) {
    out.clear();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    struct stat dst {};
    if (::fstat(dfd, &dst) != 0) {
        ::close(dfd);
        return false;
    }
    if (directories_.size() >= MAX_ENTRIES) directories_.clear();
    DirectoryEntry& d = directories_[dir];
    if (!(d.settled && d.inode == dst.st_ino && SameTime(d.modified, dst.st_mtim))) {
        std::vector<std::string> all;
        ListDirectory(dir, all);
        d.names.clear();
        for (auto& n : all)
            if (IsControlFileName(n.c_str())) d.names.push_back(std::move(n));
        d.inode = dst.st_ino;
        d.modified = dst.st_mtim;
        d.settled = Settled(dst.st_mtim);
    }
    std::string path = dir + "/";
    const std::size_t base = path.size();
    for (const std::string& name : d.names) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, 0) != 0) continue;
        path.resize(base);
        path += name;
        out.push_back({&name, Check(path, st)});
    }
    ::close(dfd);
    return true;
}

} // namespace lpd
