// Control file parsing. A control file is read in pieces of at most 198 bytes, each
// handled as a line: its first byte is the command letter, the rest up to the line
// feed is the operand.
#include "spool/ControlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spool/SpoolFile.h"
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

namespace {

// The job key of a control file path: its name from the fourth character on, or empty
// when the name is not a control file's.
std::string JobKeyOfControlPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string_view name(path);
    if (slash != std::string::npos) name.remove_prefix(slash + 1);
    if (!IsJobFileName(name, 'c')) return {};
    return std::string(name.substr(3));
}

// Reads the next piece like fgets into a 199-byte buffer: up to and including a line
// feed, at most CONTROL_PIECE bytes. Returns false at end of file.
bool ReadPiece(std::FILE* f, std::string& piece) {
    piece.clear();
    int c;
    while (piece.size() < CONTROL_PIECE && (c = std::getc(f)) != EOF) {
        piece.push_back(char(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

// The whole file, read at once (a control file is a few hundred bytes); false when it
// cannot be opened. `st` gets the file's status.
bool ReadWholeFile(const std::string& path, std::string& text, struct stat& st) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0) st = {};
    ReadToEnd(fd, text);
    ::close(fd);
    return true;
}

// The pieces of a file read into memory, as ReadPiece gives them.
class Pieces {
  public:
    explicit Pieces(std::string_view text) : text_(text) {}
    // The offset of the next piece.
    std::size_t Offset() const { return pos_; }
    bool Next(std::string_view& piece) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = std::min(text_.size(), pos_ + CONTROL_PIECE);
        std::size_t lf = text_.find('\n', pos_);
        if (lf != std::string_view::npos && lf < end) end = lf + 1;
        piece = text_.substr(pos_, end - pos_);
        pos_ = end;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The operand of a piece: everything after the letter, without a trailing line feed.
// A piece that does not end in a line feed (the file's last line, or a long line cut
// into pieces) keeps all of its bytes.
std::string Operand(std::string_view piece) {
    std::size_t end = piece.size();
    if (end > 0 && piece[end - 1] == '\n') --end;
    return std::string(piece.substr(1, end > 0 ? end - 1 : 0));
}

} // namespace

bool ParseControlFile(const std::string& path, ControlFileInfo& info) {
    info = ControlFileInfo{};
    std::string text;
    struct stat st {};
    if (!ReadWholeFile(path, text, st)) return false;
    int printIndex = 0, unlinkIndex = 0;
    const std::string key = JobKeyOfControlPath(path);
    Pieces pieces(text);
    std::string_view piece;
    while (pieces.Next(piece)) {
        if (piece.size() < 2) continue;
        char letter = piece[0];
        std::string operand = Operand(piece);
        if (IsPrintLetter(letter)) {
            if (!IsPlainName(operand)) continue;
            info.copies += 1;
            info.printFiles[std::size_t(printIndex)] = operand;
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
            // Only the job's own data files: never the queue's config or status file,
            // nor the files of another job.
            if (key.empty() || !IsJobFileName(operand, 'd') ||
                operand.compare(3, std::string::npos, key) != 0)
                break;
            info.unlinkFiles[std::size_t(unlinkIndex)] = operand;
            unlinkIndex = (unlinkIndex + 1) % CONTROL_ENTRIES;
            break;
        case 'N': info.sourceName = operand; break;
        case 'P': info.userName = operand; break;
        case 'J': info.jobName = operand; break;
        case 'C': info.className = operand; break;
        case 'H': info.hostName = operand; break;
        default: break;
        }
    }
    if (info.printFiles[0].empty()) return false;
    // The time of the file just read (not a look-up of the name again).
    info.controlTime = int64_t(st.st_mtime);
    return true;
}

void MarkFirstPrintLineDone(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return;
    std::string piece;
    long start = std::ftell(f);
    while (ReadPiece(f, piece)) {
        if (piece.size() >= 2 && IsPrintLetter(piece[0]) && IsPlainName(Operand(piece))) {
            std::fseek(f, start, SEEK_SET);
            std::fputc('#', f);
            break;
        }
        start = std::ftell(f);
    }
    std::fclose(f);
}

long FirstPrintLineOffset(const std::string& path) {
    std::string text;
    struct stat st {};
    if (!ReadWholeFile(path, text, st)) return -1;
    Pieces pieces(text);
    std::string_view piece;
    std::size_t start = pieces.Offset();
    while (pieces.Next(piece)) {
        if (piece.size() >= 2 && IsPrintLetter(piece[0]) && IsPlainName(Operand(piece)))
            return long(start);
        start = pieces.Offset();
    }
    return -1;
}

bool MarkPrintLineDoneAt(const std::string& path, long offset) {
    if (offset < 0) return false;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    // The line must start at a piece boundary, as the print paths read the file.
    std::string piece;
    long start = std::ftell(f);
    bool marked = false;
    while (start <= offset && ReadPiece(f, piece)) {
        if (start == offset) {
            if (piece.size() >= 2 && IsPlainName(Operand(piece))) {
                if (piece[0] == '#') {
                    marked = true;
                } else if (IsPrintLetter(piece[0])) {
                    std::fseek(f, start, SEEK_SET);
                    marked = std::fputc('#', f) != EOF;
                }
            }
            break;
        }
        start = std::ftell(f);
    }
    if (std::fclose(f) != 0) marked = false;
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
