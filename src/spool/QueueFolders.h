// Queue folders held open while the server runs, so that the spool files of a job are
// made and renamed relative to their folder instead of opening it for every file. Each
// use looks the folder's name up once more: a folder replaced meanwhile (removed and
// made again, renamed, swapped for a link) is seen and opened afresh, or refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lpd {

// One open folder; closed when the last one holding it lets it go.
class HeldFolder {
  public:
    explicit HeldFolder(int fd) : fd_(fd) {}
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    int Descriptor() const { return fd_; }

  private:
    int fd_;
};

class QueueFolders {
  public:
    QueueFolders() = default;
    ~QueueFolders();
    QueueFolders(const QueueFolders&) = delete;
    QueueFolders& operator=(const QueueFolders&) = delete;

    // The folder at `dir` (reached as RemoveSpoolFile reaches it: never through a symbolic
    // link in its place), or null with errno. A file being written keeps its folder open
    // through the pointer even when the folder is replaced and let go here meanwhile.
    std::shared_ptr<const HeldFolder> Open(const std::string& dir);
    // Lets go of every folder held.
    void Clear();

    // Folders held at most; one more closes the one used least recently.
    static constexpr std::size_t MAX_FOLDERS = 64;

  private:
    struct Held {
        std::string dir;
        std::shared_ptr<const HeldFolder> folder;
        dev_t device = 0;
        ino_t inode = 0;
        unsigned long long used = 0;
    };
    void Drop(std::size_t at);

    std::vector<Held> held_;
    unsigned long long uses_ = 0;
};

} // namespace lpd
