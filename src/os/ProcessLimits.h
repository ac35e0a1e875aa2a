// Process-wide limits the server adjusts at start: the open-file limit, raised so that
// many clients can be connected at once, and the file-size limit, whose signal would end
// the process instead of failing the one write that passed it.
#pragma once

#include <cstdint>

namespace lpd {

// Raises the soft open-file limit (RLIMIT_NOFILE) to the hard limit. Returns the soft
// limit in force afterwards (or -1 when it cannot be read; INT64_MAX when unlimited).
int64_t RaiseOpenFileLimit();
// The soft open-file limit now (INT64_MAX when unlimited, -1 when it cannot be read).
int64_t OpenFileLimit();
// Descriptors the process has open now (-1 when that cannot be told).
int OpenDescriptorCount();
// SIGXFSZ is ignored: a write past a file-size limit (systemd's LimitFSIZE=, ulimit -f)
// then fails with EFBIG like a write to a full disk, and only that file's transfer or
// document fails.
void IgnoreFileSizeSignal();

} // namespace lpd
