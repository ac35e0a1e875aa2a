// A document file of the built-in printer while it is written. The bytes go to a hidden
// name beside the final one (".20261220-105055 report.pdf.part" for
// "20261220-105055 report.pdf") and the file takes its final name only once the document
// is complete, so a crash, a kill or a failed write never leaves a truncated document
// under a document's name. While the file is open its writer holds a lock on it, so a
// hidden file nobody holds is a leftover of a writer that died (RemoveIfAbandoned).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "os/AtomicFile.h"
#include "os/PrintSpooler.h"

namespace lpd {

// The permission bits of every document the built-in printer writes, PDF pages and
// documents passed through alike, less the umask: as any program's files, 0644 in a
// desktop user's folder (umask 022), 0600 under the service's UMask=0077.
constexpr unsigned OUTPUT_FILE_MODE = 0666;

class OutputFile {
  public:
    OutputFile() = default;
    // Without a Commit the hidden file is removed.
    ~OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the hidden file for `path` with the permission bits `mode` (less the
    // umask). False when `path` or its hidden file exists already (neither is ever
    // replaced) or the file cannot be created.
    bool Create(const std::string& path, unsigned mode = OUTPUT_FILE_MODE);
    bool IsOpen() const { return file_.IsOpen(); }
    // Writes all bytes; false when fewer could be written.
    bool Write(const char* bytes, std::size_t count);
    // Closes the file under its final name. A file that has appeared under that name in
    // the meantime is never replaced: `another` then gives a fresh name to use (none, or
    // the same name: give up). False, with the hidden file removed, when the document
    // could not be completed. `naming`, when given, is told each name just before the
    // file is given it.
    bool Commit(const std::function<std::string()>& another = {}, const NamingHook& naming = {});
    // Removes the hidden file.
    void Discard();
    // The final name (after a Commit, the name the document got).
    const std::string& Path() const { return path_; }

    static std::string PartialPath(const std::string& path);
    static constexpr const char* PARTIAL_SUFFIX = ".part";
    // Removes a hidden file that no writer holds any more. True when it was removed.
    static bool RemoveIfAbandoned(const std::string& partialPath);

  private:
    AtomicFile file_;
    std::string path_;
};

} // namespace lpd
