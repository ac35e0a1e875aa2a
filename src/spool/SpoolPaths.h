// Spool path building: spool directory / queue / file, with plain-name checks so
// that no name from the network leads outside the queue's directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lpd {

constexpr std::size_t MAX_SPOOL_PATH = 259; // longest spool path, as on the original platform

// A plain name holds no path separator ('\\' or '/') and no colon, and is not "." or "..".
// The empty name is not plain either.
bool IsPlainName(std::string_view name);

// spooldir + "/" + queue + "/" + file (no checks).
std::string SpoolPath(std::string_view spooldir, std::string_view queue, std::string_view file);
std::string QueueDir(std::string_view spooldir, std::string_view queue);

// The names in a directory ("." and ".." left out), sorted byte-wise, so queues and jobs
// come in name order (which for jobs of one host is their number order) whatever the
// file system returns. False when the directory cannot be listed.
bool ListDirectory(const std::string& dir, std::vector<std::string>& names);

// Deletes the file at `path` (a queue folder + "/" + a name) through its folder opened
// without following a link (O_NOFOLLOW): a queue folder replaced by a symbolic link
// never leads a deletion outside the spool directory. False, with errno, when nothing
// was deleted (ELOOP or ENOTDIR: the folder is a link or no folder; ENOENT: gone).
bool RemoveSpoolFile(const std::string& path);
// The folder of `path` opened as RemoveSpoolFile opens it (O_NOFOLLOW, O_DIRECTORY), for
// the *at calls, with `name` the part after the last '/'; -1 with errno when it cannot be.
int OpenSpoolFolder(const std::string& path, std::string& name);
// Whether the entry at `path` is certainly gone, its folder reached as RemoveSpoolFile
// reaches it: the folder is missing, is a link or no folder, or has no such entry. An
// error that says nothing (no right, an I/O error) is not "gone".
bool SpoolFileGone(const std::string& path);

} // namespace lpd
