// Making, removing, pausing and starting print queues: the steps that the queue dialogs
// and the shell's queue command share. A queue is a folder of the spool directory named
// as the queue, with its `config` and `status` files.
#pragma once

#include <string>

#include "spool/JobTypes.h"
#include "spool/QueueConfig.h"
#include "spool/Settings.h"

namespace lpd {

// A name that may be used as a folder of the spool directory: not empty, no path
// separator or colon, not starting with "." (the queue scan skips such folders).
bool IsUsableQueueName(const std::string& name);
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
// REMOVE_MAX_ENTRIES are visited), then the folder itself. False when the folder is
// still there afterwards (hidden files of a transfer under way, no right) or the name is
// no plain name.
bool RemoveQueueDirectory(const std::string& spooldir, const std::string& name);

// Whether spooldir/name is a queue folder.
bool QueueDirectoryExists(const std::string& spooldir, const std::string& name);

} // namespace lpd
