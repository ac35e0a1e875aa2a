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

#include "os/FileText.h"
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

// The file opened (flags as for open) and read whole; `fd` is left open for the caller,
// or -1 when the file cannot be opened or is larger than CONTROL_FILE_MAX. `st` gets the
// file's status.
Parsed<std::string> OpenControlFile(const std::string& path, int flags, int& fd, struct stat& st) {
    st = {};
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return {ParseError::Unreadable, 0};
    Parsed<std::string> text = ReadOpenFile(fd, std::size_t(CONTROL_FILE_MAX), &st);
    if (!text) {
        ::close(fd);
        fd = -1;
    }
    return text;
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

// The index of a job's data file by the letter that tells it from the job's other files
// ("dfB123host": 1): A..Z 0..25, a..z 26..51.
int DataFileLetter(char letter) {
    return letter <= 'Z' ? letter - 'A' : letter - 'a' + 26;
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

int64_t ControlFileInfo::FirstPrintLine() const {
    for (const ControlPrintLine& line : printLines)
        if (!line.done) return line.offset;
    return -1;
}

Parsed<ControlFileInfo> ParseControlText(std::string_view text, std::string_view controlName,
                                         PrintLineList list) {
    Parsed<ControlFileInfo> parsed;
    ControlFileInfo& info = parsed.value;
    int printIndex = 0, unlinkIndex = 0;
    const bool keyed = IsJobFileName(controlName, 'c');
    const bool listed = list == PrintLineList::Listed;
    // Each data file's index in `dataFiles` by its letter, so that naming one costs the
    // same however many the job has.
    constexpr uint8_t UNNAMED = 0xff;
    std::array<uint8_t, 52> fileIndex;
    fileIndex.fill(UNNAMED);
    auto dataFile = [&](std::string_view operand) {
        uint8_t& index = fileIndex[std::size_t(DataFileLetter(operand[2]))];
        if (index == UNNAMED) {
            index = uint8_t(info.dataFiles.size());
            info.dataFiles.emplace_back(operand);
        }
        return index;
    };
    // Room for as many print lines as the text could hold ("ldfA001h\n"), so that the
    // list is never copied as it grows; the pages it does not reach are never touched.
    if (listed) info.printLines.reserve(text.size() / 9 + 1);
    Pieces pieces(text);
    std::string_view piece;
    for (std::size_t start = 0; pieces.Next(piece); start = pieces.Offset()) {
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
            if (listed) info.printLines.push_back({int64_t(start), dataFile(operand), 0});
            // Characters 5 to 7 of the line: the three digits after the letter and "dfA".
            if (piece.size() >= 5) {
                int value = 0, digits = 0;
                for (std::size_t i = 4;
                     i < piece.size() && i < 7 && piece[i] >= '0' && piece[i] <= '9'; ++i) {
                    value = value * 10 + (piece[i] - '0');
                    ++digits;
                }
                if (digits > 0) info.jobNumber = value;
            }
            printIndex = (printIndex + 1) % CONTROL_ENTRIES;
            continue;
        }
        switch (letter) {
        case '#': // a print line printed already
            if (listed && keyed && IsOwnDataFile(operand, controlName))
                info.printLines.push_back({int64_t(start), dataFile(operand), 1});
            break;
        case 'U':
            if (!keyed || !IsOwnDataFile(operand, controlName)) break;
            info.unlinkFiles[std::size_t(unlinkIndex)].assign(operand);
            unlinkIndex = (unlinkIndex + 1) % CONTROL_ENTRIES;
            if (listed) dataFile(operand);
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
        default:
            break;
        }
    }
    if (info.printFiles[0].empty()) {
        parsed.error = ParseError::NoPrintLine;
        parsed.at = text.size();
    }
    return parsed;
}

Parsed<ControlFileInfo> ReadControlFile(const std::string& path, PrintLineList list) {
    int fd = -1;
    struct stat st {};
    Parsed<std::string> text = OpenControlFile(path, O_RDONLY, fd, st);
    if (!text) return {text.error, text.at};
    ::close(fd);
    Parsed<ControlFileInfo> parsed = ParseControlText(*text, BaseName(path), list);
    // The time of the file just read (not a look-up of the name again).
    if (parsed) parsed.value.controlTime = int64_t(st.st_mtime);
    return parsed;
}

bool ParseControlFile(const std::string& path, ControlFileInfo& info) {
    Parsed<ControlFileInfo> parsed = ReadControlFile(path);
    info = std::move(parsed.value);
    return bool(parsed);
}

void MarkFirstPrintLineDone(const std::string& path) {
    int fd = -1;
    struct stat st {};
    Parsed<std::string> text = OpenControlFile(path, O_RDWR, fd, st);
    if (!text) return;
    const int64_t offset =
        ParseControlText(*text, BaseName(path), PrintLineList::Listed)->FirstPrintLine();
    if (offset >= 0) WriteDoneMark(fd, long(offset));
    ::close(fd);
}

long FirstPrintLineOffset(const std::string& path) {
    Parsed<ControlFileInfo> parsed = ReadControlFile(path, PrintLineList::Listed);
    return parsed.error == ParseError::None || parsed.error == ParseError::NoPrintLine
               ? long(parsed->FirstPrintLine())
               : -1;
}

bool MarkPrintLineDoneAt(const std::string& path, long offset) {
    if (offset < 0) return false;
    int fd = -1;
    struct stat st {};
    Parsed<std::string> text = OpenControlFile(path, O_RDWR, fd, st);
    if (!text) return false;
    // The line must be one the print paths read: a print line of the job's own that
    // starts at a piece boundary.
    const Parsed<ControlFileInfo> parsed =
        ParseControlText(*text, BaseName(path), PrintLineList::Listed);
    const std::vector<ControlPrintLine>& lines = parsed->printLines;
    auto line =
        std::lower_bound(lines.begin(), lines.end(), int64_t(offset),
                         [](const ControlPrintLine& l, int64_t at) { return l.offset < at; });
    bool marked = false;
    if (line != lines.end() && line->offset == offset)
        marked = line->done || WriteDoneMark(fd, offset);
    if (::close(fd) != 0) marked = false;
    return marked;
}

namespace {
// A file time counts as settled once it is more than 50 ms old: longer than any step of
// the file system's clock, so a later change gives a later time.
bool Settled(const timespec& modified) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t ageNs =
        (int64_t(now.tv_sec) - modified.tv_sec) * 1000000000LL + (now.tv_nsec - modified.tv_nsec);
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
