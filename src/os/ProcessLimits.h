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
// The descriptor table the kernel keeps for a process starts small and grows when a
// descriptor beyond its size is opened. Growing it while other threads share it waits
// for an RCU grace period (synchronize_rcu in expand_files): tens of milliseconds in
// which the accept of a burst of clients stands still. This grows the table now, to
// hold `count` descriptors (at most the open-file limit), so the connections of a burst
// find room. The table never shrinks; each entry costs the kernel 8 bytes. Best called
// before the process starts its threads, when the growth costs nothing.
void ReserveDescriptorTable(int count);
// The table size the server reserves at start: a full listen backlog of clients with
// their spool files, and the files of every job slot, several times over.
constexpr int DESCRIPTOR_TABLE_RESERVE = 4096;
// SIGXFSZ is ignored: a write past a file-size limit (systemd's LimitFSIZE=, ulimit -f)
// then fails with EFBIG like a write to a full disk, and only that file's transfer or
// document fails.
void IgnoreFileSizeSignal();

} // namespace lpd
