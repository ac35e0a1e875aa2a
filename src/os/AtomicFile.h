// Files that take their name only when whole: written beside it under another name and
// renamed into place, so that whoever opens the name finds the old file or the new one,
// never a part of one, and a failed write (disk full, an I/O error) leaves the old file
// as it was. Each writer says how much its file must survive (FileSync).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lpd {

enum class FileSync : uint8_t {
    // The writer's death (a crash, a kill -9): the rename alone gives that, at no cost. A
    // power cut may lose the file's last state.
    Crash,
    // A power cut too: the file's bytes are on the disk before it takes its name, and the
    // name before the commit returns (the file is synced, then its folder).
    PowerLoss,
};

struct AtomicFileOptions {
    // The name the file is written under, in its folder: a fixed one that readers of the
    // folder know (a leftover of a crash is then replaced by the next writer), or empty
    // for a fresh one, "." + the file's name + ".XXXXXX", that no other writer has.
    std::string partialName = {};
    unsigned mode = 0666;   // permission bits of the new file, less the umask
    bool exactMode = false; // `mode` as given, the umask not applied
    bool exclusive = false; // fail when the partial name exists rather than replace it
    // The folder is not reached through a symbolic link in its place (a spool folder
    // swapped for a link leads nowhere outside the spool).
    bool folderNoFollow = false;
    // Nor the partial name: a link found under it fails the Create.
    bool partialNoFollow = false;
    // As an editor saves a user's file: a file that is a symbolic link is written through
    // it (the file it names is replaced, the link stays), the new file has the permission
    // bits of the one it replaces, and a file its user may not write is not replaced.
    bool userFile = false;
};

class AtomicFile {
  public:
    AtomicFile() = default;
    // Without a commit the partial file is removed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the partial file for `path`. False, with errno, when it cannot be.
    bool Create(const std::string& path, const AtomicFileOptions& options = {});
    // Creates the partial file for `name` in the open folder `folder`, which stays its
    // caller's (it is not closed here, and must stay open until the commit or discard).
    // The folder options do not apply: the caller opened it.
    bool CreateIn(int folder, const std::string& name, const AtomicFileOptions& options = {});
    bool IsOpen() const { return fd_ >= 0; }
    // The partial file, for what the writer does with it besides writing (a lock).
    int Descriptor() const { return fd_; }
    // Writes all bytes; false, with errno, when fewer could be written (the commit then
    // fails too).
    bool Write(const char* bytes, std::size_t count);
    // Asks the file system for the write errors it reports only when a file is closed
    // (NFS, FUSE), by closing a duplicate descriptor. False, with errno, when it has one;
    // the file then stays open for the writer to discard. (Without a descriptor to spare
    // the check is left to the last close.)
    bool Flush();
    // Gives the file its name, replacing a file of that name, and closes it. False, with
    // errno and the partial file removed, when a write, the sync, the close or the rename
    // failed: a file under the name is then as it was.
    bool Commit(FileSync sync);
    // Gives the file the name `path` (any name on the same file system) unless something
    // has that name already, and closes it: 0, or the errno of the failure. The file is
    // renamed while still open (a lock its writer holds covers the rename), after a Flush
    // that the close could not catch in time any more. On EEXIST the
    // file stays open under its partial name, to be given another name; after any other
    // failure it is removed, and so is the new name when the close failed after it was
    // given (the bytes may not all be in the file).
    int CommitAs(const std::string& path, FileSync sync);
    // Closes the partial file and removes it, if its name still names this file.
    void Discard();

  private:
    bool Failed(int error);
    void RemovePartial();
    bool SyncData();
    static void SyncFolder(int folder);
    void CloseFolder();
    bool CreateInFolder(const AtomicFileOptions& options);

    int fd_ = -1;
    int folder_ = -1;
    // False for a folder given to CreateIn, which its caller closes.
    bool ownsFolder_ = true;
    dev_t device_ = 0; // the partial file, to tell it from another one under its name
    ino_t inode_ = 0;
    bool writeFailed_ = false;
    int writeError_ = 0;
    bool flushed_ = false; // a Flush found no error
    std::string name_;     // the final name within the folder
    std::string partial_;  // the partial name within the folder
};

// Writes `bytes` as the file `path` through an AtomicFile; false, with errno, when the
// file could not be written whole (then a file under the name is as it was).
bool WriteFileAtomically(const std::string& path, std::string_view bytes, FileSync sync,
                         const AtomicFileOptions& options = {});

// Syncs the folder of `path` (through symbolic links, as a user's file is saved), so that
// a name another library gave there by a rename of its own survives a power cut.
void SyncFolderOf(const std::string& path);

} // namespace lpd
