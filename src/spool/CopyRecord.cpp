// Copy records: in the control file's attribute a few bytes of binary numbers and the
// document's path, short enough to stay inside the inode; as a record file, text with one
// field a line, the output path last (the form every record had before, still read).
#include "spool/CopyRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "os/AtomicFile.h"
#include "os/FileText.h"
#include "spool/ControlFile.h"
#include "spool/SpoolPaths.h"

namespace lpd {

namespace {

constexpr const char* RECORD_PREFIX = ".output.";
constexpr const char* NEW_RECORD_PREFIX = ".output-new.";
constexpr const char* RECORD_HEADER = "lpd copy record 1\n";
constexpr const char* RECORD_ATTRIBUTE = "user.lpd.copy";
constexpr std::size_t MAX_RECORD = 8192;
// The attribute form: this byte, then the line offset, the control file's inode, the
// document's inode and size and the path's length as LEB128 numbers, then the form of the
// path and the path. No text record starts with it.
constexpr char BINARY_TAG = '\x02';
constexpr char WHOLE_PATH = 'P'; // the document's path follows
constexpr char IN_FOLDER = 'F';  // 4 bytes of the folder's key, then the name in it
// On ext4 with 256-byte inodes an attribute value of up to 64 bytes stays inside the
// inode; a longer one takes a disk block of its own, allocated and freed for every copy.
constexpr std::size_t INLINE_RECORD = 64;
// The queue directory's attribute that names a document folder, for records too long
// with the folder's whole path: "user.lpd.folder." and the key in 8 hex digits.
constexpr const char* FOLDER_ATTRIBUTE_PREFIX = "user.lpd.folder.";

// Puts the prefix before the last path component, so the result stays in the same directory and
// WriteCopyRecordFile can rename within it: "/q/cfA001host" becomes "/q/.output.cfA001host".
std::string WithPrefix(const std::string& controlPath, const char* prefix) {
    std::size_t slash = controlPath.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return controlPath.substr(0, at) + prefix + controlPath.substr(at);
}

// The control file name a record name is for, or empty when `name` has not the form
// `prefix` + a control file's name.
std::string_view ControlNameOf(std::string_view name, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    // The two prefixes differ at their eighth character, '.' against '-', so a name can match only
    // one of them. The result is a view into `name` and lives no longer than its bytes.
    if (name.size() <= n || name.compare(0, n, prefix) != 0) return {};
    std::string_view rest = name.substr(n);
    return IsJobFileName(rest, 'c') ? rest : std::string_view();
}

// Takes one line of key and number off the front of `text`. On failure the key may already be gone
// from `text`, so the caller has to give up on the record, as ParseRecord does.
bool ReadNumber(std::string_view& text, const char* key, uint64_t& value) {
    std::size_t n = std::strlen(key);
    if (text.compare(0, n, key) != 0) return false;
    text.remove_prefix(n);
    value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        uint64_t d = uint64_t(text[digits++] - '0');
        // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
        // gives exactly UINT64_MAX and is taken, while a 6 is refused.
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    // The line feed must follow the digits at once: "size 12" cut off there is refused, since it
    // may be the start of "size 1234".
    if (digits == 0 || digits >= text.size() || text[digits] != '\n') return false;
    text.remove_prefix(digits + 1);
    return true;
}

bool RegularFile(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string CopyRecordPath(const std::string& controlPath) {
    return WithPrefix(controlPath, RECORD_PREFIX);
}

namespace {

std::string RecordText(long lineOffset, uint64_t controlInode, const OutputDocument& document) {
    char numbers[128];
    std::snprintf(numbers, sizeof numbers,
                  "line %ld\ncontrol %" PRIu64 "\ninode %" PRIu64 "\nsize %" PRIu64 "\n",
                  lineOffset, controlInode, document.inode, document.size);
    return std::string(RECORD_HEADER) + numbers + "path " + document.path + "\n";
}

void AppendNumber(std::string& out, uint64_t value) {
    do {
        char byte = char(value & 0x7f);
        value >>= 7;
        out.push_back(value ? char(byte | 0x80) : byte);
    } while (value);
}

bool TakeNumber(std::string_view& in, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const auto byte = uint8_t(in.front());
        in.remove_prefix(1);
        if (shift == 63 && byte > 1) return false;
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The attribute record, with the path in `form`: WHOLE_PATH and the document's path, or
// IN_FOLDER, `key` and the document's name in its folder.
std::string BinaryRecord(long lineOffset, uint64_t controlInode, const OutputDocument& document,
                         char form, uint32_t key, std::string_view path) {
    std::string out(1, BINARY_TAG);
    AppendNumber(out, uint64_t(lineOffset));
    AppendNumber(out, controlInode);
    AppendNumber(out, document.inode);
    AppendNumber(out, document.size);
    AppendNumber(out, path.size());
    out.push_back(form);
    if (form == IN_FOLDER)
        for (int i = 0; i < 4; ++i)
            out.push_back(char((key >> (8 * i)) & 0xff));
    out.append(path);
    return out;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

uint32_t FolderKey(std::string_view folder) {
    uint32_t h = 2166136261u; // FNV-1a
    for (char c : folder)
        h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}

std::string FolderAttribute(uint32_t key) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%08" PRIx32, FOLDER_ATTRIBUTE_PREFIX, key);
    return name;
}

// The folder the queue directory's attribute for `key` names, or empty when it has none.
std::string ReadFolder(const std::string& queueDir, uint32_t key) {
    char folder[4096];
    ssize_t n = ::lgetxattr(queueDir.c_str(), FolderAttribute(key).c_str(), folder, sizeof folder);
    return n > 0 ? std::string(folder, std::size_t(n)) : std::string();
}

// Gives the queue directory its attribute for `folder` (kept once set: each later
// record in that folder only reads it). False when another folder has its key, or the
// attribute could not be set and synced.
bool EnsureFolder(const std::string& queueDir, const std::string& folder, uint32_t key) {
    std::string named = ReadFolder(queueDir, key);
    if (!named.empty()) return named == folder;
    int dfd = ::open(queueDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return false;
    const std::string name = FolderAttribute(key);
    bool ok = ::fsetxattr(dfd, name.c_str(), folder.data(), folder.size(), XATTR_CREATE) == 0;
    // Synced before any record names it: after a power cut the record must still lead
    // to its document.
    if (ok && ::fsync(dfd) != 0 && errno != EINVAL && errno != EROFS) {
        ::fremovexattr(dfd, name.c_str());
        ok = false;
    }
    ::close(dfd);
    return ok || ReadFolder(queueDir, key) == folder;
}

// Removes the queue directory's folder attributes.
void RemoveFolders(const std::string& queueDir) {
    char names[8192];
    ssize_t n = ::llistxattr(queueDir.c_str(), names, sizeof names);
    const std::size_t prefix = std::strlen(FOLDER_ATTRIBUTE_PREFIX);
    for (ssize_t at = 0; n > 0 && at < n;) {
        const char* name = names + at;
        const std::size_t len = ::strnlen(name, std::size_t(n - at));
        if (len > prefix && std::strncmp(name, FOLDER_ATTRIBUTE_PREFIX, prefix) == 0)
            ::lremovexattr(queueDir.c_str(), std::string(name, len).c_str());
        at += ssize_t(len) + 1;
    }
}

// The attribute's value for a copy: the whole path where it fits inside the inode, else
// the folder through the queue directory's attribute where that fits, else the whole path (a record
// that takes a block, but a whole one).
std::string AttributeRecord(const std::string& controlPath, long lineOffset, uint64_t controlInode,
                            const OutputDocument& document) {
    std::string whole =
        BinaryRecord(lineOffset, controlInode, document, WHOLE_PATH, 0, document.path);
    std::size_t slash = document.path.rfind('/');
    if (whole.size() <= INLINE_RECORD || slash == std::string::npos || slash == 0) return whole;
    const std::string folder = document.path.substr(0, slash);
    const uint32_t key = FolderKey(folder);
    std::string named = BinaryRecord(lineOffset, controlInode, document, IN_FOLDER, key,
                                     std::string_view(document.path).substr(slash + 1));
    if (named.size() > INLINE_RECORD || !EnsureFolder(DirectoryOf(controlPath), folder, key))
        return whole;
    return named;
}

// A binary record of queue directory `queueDir`; Malformed, at the byte where it stops
// being one, when it is not one whole record or names a folder the queue directory has no attribute
// for.
Parsed<CopyRecord> ParseBinaryRecord(std::string_view text, const std::string& queueDir) {
    std::string_view t = text.substr(1);
    CopyRecord record;
    auto malformed = [&] {
        return Parsed<CopyRecord>(ParseError::Malformed, text.size() - t.size());
    };
    uint64_t line = 0, length = 0;
    if (!TakeNumber(t, line) || line > uint64_t(LONG_MAX) || !TakeNumber(t, record.controlInode) ||
        !TakeNumber(t, record.document.inode) || !TakeNumber(t, record.document.size) ||
        !TakeNumber(t, length) || t.empty())
        return malformed();
    const char form = t.front();
    t.remove_prefix(1);
    std::string folder;
    if (form == IN_FOLDER) {
        if (t.size() < 4) return malformed();
        uint32_t key = 0;
        for (int i = 0; i < 4; ++i)
            key |= uint32_t(uint8_t(t[std::size_t(i)])) << (8 * i);
        t.remove_prefix(4);
        folder = ReadFolder(queueDir, key);
        if (folder.empty() || FolderKey(folder) != key) return malformed();
    } else if (form != WHOLE_PATH) {
        return malformed();
    }
    if (length == 0 || t.size() != length || t.find('\0') != std::string_view::npos ||
        (form == IN_FOLDER && t.find('/') != std::string_view::npos))
        return malformed();
    record.lineOffset = long(line);
    record.document.path = form == IN_FOLDER ? folder + "/" + std::string(t) : std::string(t);
    return record;
}

// A record's text, in either form; Malformed, at the byte where it stops being one, when
// it is not one whole record.
Parsed<CopyRecord> ParseRecord(std::string_view text, const std::string& queueDir) {
    if (!text.empty() && text.front() == BINARY_TAG) return ParseBinaryRecord(text, queueDir);
    std::string_view t = text;
    CopyRecord record;
    auto malformed = [&] {
        return Parsed<CopyRecord>(ParseError::Malformed, text.size() - t.size());
    };
    uint64_t line = 0;
    if (t.compare(0, std::strlen(RECORD_HEADER), RECORD_HEADER) != 0) return malformed();
    t.remove_prefix(std::strlen(RECORD_HEADER));
    if (!ReadNumber(t, "line ", line) || !ReadNumber(t, "control ", record.controlInode) ||
        !ReadNumber(t, "inode ", record.document.inode) ||
        !ReadNumber(t, "size ", record.document.size))
        return malformed();
    if (t.compare(0, 5, "path ") != 0 || t.size() < 7 || t.back() != '\n') return malformed();
    t.remove_prefix(5);
    t.remove_suffix(1);
    if (t.find('\n') != std::string_view::npos) return malformed();
    record.lineOffset = long(line);
    record.document.path = std::string(t);
    return record;
}

bool Usable(long lineOffset, const OutputDocument& document) {
    return lineOffset >= 0 && !document.path.empty() &&
           document.path.find('\n') == std::string::npos;
}

// The copy a record describes printed: its control file is the recorded one, and its
// document is under the recorded name with the recorded inode and size.
bool RecordedCopyPrinted(const CopyRecord& record, const std::string& controlPath) {
    struct stat cst {
    }, out{};
    return RegularFile(controlPath, cst) && uint64_t(cst.st_ino) == record.controlInode &&
           RegularFile(record.document.path, out) &&
           uint64_t(out.st_ino) == record.document.inode &&
           uint64_t(out.st_size) == record.document.size;
}

} // namespace

bool WriteCopyRecordAttribute(const std::string& controlPath, long lineOffset,
                              const OutputDocument& document) {
    if (!Usable(lineOffset, document)) return false;
    int fd = ::open(controlPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat control {};
    bool ok = ::fstat(fd, &control) == 0 && S_ISREG(control.st_mode);
    if (ok) {
        std::string text =
            AttributeRecord(controlPath, lineOffset, uint64_t(control.st_ino), document);
        // Synced with the control file that holds it, as a record file is synced: the
        // attribute must outlast a power cut to keep a made copy from printing again.
        ok = text.size() <= MAX_RECORD &&
             ::fsetxattr(fd, RECORD_ATTRIBUTE, text.data(), text.size(), 0) == 0 &&
             (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS);
    }
    ::close(fd);
    return ok;
}

Parsed<CopyRecord> ReadCopyRecordAttribute(const std::string& controlPath) {
    char buf[MAX_RECORD];
    ssize_t n = ::lgetxattr(controlPath.c_str(), RECORD_ATTRIBUTE, buf, sizeof buf);
    if (n < 0 && errno == ERANGE) return {ParseError::TooLarge, MAX_RECORD};
    if (n < 0) return {ParseError::Unreadable, 0};
    return ParseRecord(std::string_view(buf, std::size_t(n)), DirectoryOf(controlPath));
}

void RemoveCopyRecordAttribute(const std::string& controlPath) {
    ::lremovexattr(controlPath.c_str(), RECORD_ATTRIBUTE);
}

bool WriteCopyRecordFile(const std::string& controlPath, long lineOffset,
                         const OutputDocument& document) {
    const std::string record = CopyRecordPath(controlPath);
    const std::string fresh = WithPrefix(controlPath, NEW_RECORD_PREFIX);
    struct stat control {};
    bool ok = Usable(lineOffset, document) && RegularFile(controlPath, control);
    if (ok) {
        std::string text = RecordText(lineOffset, uint64_t(control.st_ino), document);
        // Synced, file and folder: after a power cut the record still tells that the
        // copy was made, so recovery marks its line rather than printing it again.
        ok = text.size() <= MAX_RECORD &&
             WriteFileAtomically(record, text, FileSync::PowerLoss,
                                 {.partialName = fresh.substr(fresh.rfind('/') + 1),
                                  .mode = 0600,
                                  .folderNoFollow = true,
                                  .partialNoFollow = true});
    }
    if (!ok) {
        // No record rather than one that names another document.
        RemoveSpoolFile(fresh);
        RemoveSpoolFile(record);
    }
    return ok;
}

CopyRecordPlace WriteCopyRecord(const std::string& controlPath, long lineOffset,
                                const OutputDocument& document) {
    if (WriteCopyRecordAttribute(controlPath, lineOffset, document))
        return CopyRecordPlace::Attribute;
    // Where the file system keeps no attributes; an older attribute record would name
    // another document.
    RemoveCopyRecordAttribute(controlPath);
    return WriteCopyRecordFile(controlPath, lineOffset, document) ? CopyRecordPlace::File
                                                                  : CopyRecordPlace::None;
}

void RemoveCopyRecord(const std::string& controlPath, CopyRecordPlace place) {
    if (place == CopyRecordPlace::Attribute)
        RemoveCopyRecordAttribute(controlPath);
    else if (place == CopyRecordPlace::File)
        RemoveSpoolFile(CopyRecordPath(controlPath));
}

Parsed<CopyRecord> ReadCopyRecord(const std::string& recordPath) {
    Parsed<std::string> text = ReadFileText(recordPath, MAX_RECORD, O_NOFOLLOW);
    if (!text) return {text.error, text.at};
    return ParseRecord(*text, DirectoryOf(recordPath));
}

std::vector<std::string> RecoverCopyRecords(const std::string& dir) {
    std::vector<std::string> names, printed;
    if (!ListDirectory(dir, names)) return printed;
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        struct stat st {};
        if (IsJobFileName(name, 'c')) {
            Parsed<CopyRecord> record = ReadCopyRecordAttribute(path);
            if (record && RecordedCopyPrinted(*record, path) &&
                MarkPrintLineDoneAt(path, record->lineOffset))
                printed.push_back(name);
            RemoveCopyRecordAttribute(path); // a whole one, or what is not one
            continue;
        }
        if (!ControlNameOf(name, NEW_RECORD_PREFIX).empty()) {
            if (RegularFile(path, st)) RemoveSpoolFile(path);
            continue;
        }
        std::string_view control = ControlNameOf(name, RECORD_PREFIX);
        if (control.empty() || !RegularFile(path, st)) continue;
        std::string controlPath = dir + "/" + std::string(control);
        Parsed<CopyRecord> record = ReadCopyRecord(path);
        if (record && RecordedCopyPrinted(*record, controlPath) &&
            MarkPrintLineDoneAt(controlPath, record->lineOffset))
            printed.emplace_back(control);
        RemoveSpoolFile(path);
    }
    // Every record is settled: no folder attribute is needed any more.
    RemoveFolders(dir);
    std::sort(printed.begin(), printed.end());
    printed.erase(std::unique(printed.begin(), printed.end()), printed.end());
    return printed;
}

} // namespace lpd
