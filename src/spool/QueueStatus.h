// Queue status files, the LPD queue listing, and queue name resolution.
#pragma once

#include <optional>
#include <string>

#include "spool/ControlFile.h"
#include "spool/JobTypes.h"

namespace lpd {

extern const char* const ANY_QUEUE;          // "anyqueue": the catch-all queue
extern const char* const STATUS_CANNOT_OPEN; // error text of an unreadable status file

// Rewrites spooldir/queue/status with the state's text; false when it could not.
bool WriteQueueStatus(const std::string& spooldir, const std::string& queue, QueueState state);

// Reads the status line (at most 79 characters, a line feed added when not empty) into
// `text`; returns whether the status file was read. When it was not, `text` is the error
// text.
bool ReadQueueStatus(std::string& text, const std::string& spooldir, const std::string& queue);

// The state a status text gives at start-up.
QueueState QueueStateFromStatus(bool wasRead, const std::string& text);

// Appends "%s\t%d\t%s\n" lines for the queue's matching control files to `out`, never
// letting `out` grow past `capacity` bytes: a line that would not fit ends the listing.
// With neither a number nor a user every job matches; a number of 0 matches nothing.
// Returns the number of bytes appended.
// A cache, when given, saves parsing control files that have not changed.
std::size_t ListQueueJobs(std::string& out, std::size_t capacity, const std::string& spooldir,
                          const std::string& queue, std::optional<int32_t> number, const char* user,
                          ControlFileCache* cache = nullptr);

// The status line of the queue listing for a queue that cannot print (its table entry
// names a problem): "Printer cannot print: <problem>\n" in place of "Printer is ready",
// after the status line of any other state. `status`: the status line as read, and
// `shown` the state that line gives (the status file is what the queue command and the
// dialogs change first; the table follows it within a second).
void AddQueueProblem(std::string& status, const QueueTable& queues, const std::string& queue,
                     QueueState shown);

// Replaces a name that is not a queue of the table by "anyqueue" when that queue exists.
void ResolveQueueName(std::string& name, const QueueTable& queues);

} // namespace lpd
