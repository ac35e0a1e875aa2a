// A spool file being written. The bytes go to a hidden name beside the final one
// (".dfA001host" for "dfA001host") and reach the final name only when the file is
// complete (Commit), so a file under a job's name is always whole: a transfer cut off,
// a crash or a kill in the middle leaves no partial file that could be printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "os/AtomicFile.h"
#include "spool/QueueFolders.h"

namespace lpd {

class SpoolFile {
  public:
    // Creates or truncates the hidden file; null-object (IsOpen false) on failure.
    explicit SpoolFile(const std::string& path);
    // The same in the held folder of `path` (its folder part names it); with `keepText`
    // the bytes written are kept as well (a control file, parsed once it is stored).
    SpoolFile(std::shared_ptr<const HeldFolder> folder, const std::string& path, bool keepText);
    // Without a Commit the hidden file is removed.
    ~SpoolFile() = default;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    bool IsOpen() const { return file_.IsOpen(); }
    // Writes all bytes; false when fewer could be written.
    bool Write(const char* bytes, std::size_t count);
    // Closes the file and renames it to its final name, replacing a file of that name;
    // false (and the hidden file removed) when that fails.
    bool Commit();
    const std::string& Path() const { return path_; }
    // What was written, with keepText; after a Commit, the file's modification time
    // (as a listing's look-up of it gives it) in `Modified`.
    std::string& Text() { return text_; }
    int64_t Modified() const { return modified_; }

    // The hidden name a file is written under while it arrives.
    static std::string PartialPath(const std::string& path);

  private:
    std::shared_ptr<const HeldFolder> folder_; // declared first: it outlives file_
    AtomicFile file_;
    std::string path_;
    bool keepText_ = false;
    std::string text_;
    int64_t modified_ = 0;
};

// Appends what is left to read of an open file to `text` (a read error ends it like the
// file's end: what was read stays).
void ReadToEnd(int fd, std::string& text);

} // namespace lpd
