// Copy records: small text files, one field a line, the output path last.
#include "spool/CopyRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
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

std::string WithPrefix(const std::string& controlPath, const char* prefix) {
    std::size_t slash = controlPath.rfind('/');
    std::size_t at = slash == std::string::npos ? 0 : slash + 1;
    return controlPath.substr(0, at) + prefix + controlPath.substr(at);
}

// The control file name a record name is for, or empty when `name` has not the form
// `prefix` + a control file's name.
std::string_view ControlNameOf(std::string_view name, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    if (name.size() <= n || name.compare(0, n, prefix) != 0) return {};
    std::string_view rest = name.substr(n);
    return IsJobFileName(rest, 'c') ? rest : std::string_view();
}

bool ReadNumber(std::string_view& text, const char* key, uint64_t& value) {
    std::size_t n = std::strlen(key);
    if (text.compare(0, n, key) != 0) return false;
    text.remove_prefix(n);
    value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        uint64_t d = uint64_t(text[digits++] - '0');
        if (value > (UINT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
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

// A record's text; Malformed, at the byte where it stops being one, when it is not one
// whole record.
Parsed<CopyRecord> ParseRecord(std::string_view text) {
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
    struct stat cst {}, out{};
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
        std::string text = RecordText(lineOffset, uint64_t(control.st_ino), document);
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
    return ParseRecord(std::string_view(buf, std::size_t(n)));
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
    return ParseRecord(*text);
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
    std::sort(printed.begin(), printed.end());
    printed.erase(std::unique(printed.begin(), printed.end()), printed.end());
    return printed;
}

} // namespace lpd
