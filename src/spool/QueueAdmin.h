// Making, removing, pausing and starting print queues: the steps that the queue dialogs
// and the shell's queue command share. A queue is a folder of the spool directory named
// as the queue, with its `config` and `status` files.
#pragma once

#include <string>
#include <string_view>

#include "spool/JobTypes.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

namespace lpd {

// The one rule for queue names, kept by the queue dialog, the shell's queue command and
// the server's queue scan (which serves no folder that breaks it): not empty; at most
// MAX_QUEUE_NAME_BYTES; no blank and no control character (RFC 1179 ends a queue name
// at a blank, so no client could name such a queue, and a line feed would forge a line
// of a listing); no path separator or colon; not starting with "." (the scan passes
// such folders by as hidden). Returns why `name` breaks the rule, or null when it keeps
// it. Letters are not looked at: new names are folded (NormaliseQueueName) first.
const char* QueueNameProblem(std::string_view name);
bool IsUsableQueueName(std::string_view name);

constexpr std::size_t MAX_QUEUE_NAME_BYTES = 254; // the longest name a client's command carries

// The normalisation of a new queue's name: blanks trimmed at both ends, A-Z folded to
// a-z (the names that clients send are folded so before they are matched).
std::string NormaliseQueueName(const std::string& name);

enum class MakeQueueResult {
    Made,       // the folder was created
    Exists,     // a file or folder of that name is there already
    CannotMake, // no right, disk full, or a name that is no plain folder name
};

// Creates the folder spooldir/name (one level).
MakeQueueResult MakeQueueDirectory(const std::string& spooldir, const std::string& name);

// Writes a new queue's files: its definition and its status "ready". False when either
// could not be written.
bool WriteNewQueueFiles(const QueueConfig& config, const Settings& settings,
                        const std::string& name);

constexpr std::size_t REMOVE_MAX_ENTRIES = 2000; // directory entries a removal visits

// Deletes every entry of the queue's folder whose name does not begin with "." (at most
// REMOVE_MAX_ENTRIES are visited), then the folder itself. The folder is opened without
// following a link and every entry deleted relative to it, so nothing outside the spool
// directory is ever deleted: a queue folder that is a symbolic link is refused (errno
// ELOOP or ENOTDIR) and left as it is, link and target alike. False when the folder is
// still there afterwards (hidden files of a transfer under way, no right), is a link, or
// the name is no plain name.
bool RemoveQueueDirectory(const std::string& spooldir, const std::string& name);

// Whether spooldir/name is a queue folder: a folder itself, not a link to one.
bool QueueDirectoryExists(const std::string& spooldir, const std::string& name);
// Whether spooldir/name is a symbolic link (which is never a queue).
bool QueueFolderIsLink(const std::string& spooldir, const std::string& name);

} // namespace lpd
