// Sockets passed by the service manager (socket activation, as sd_listen_fds reads
// them): LISTEN_FDS descriptors from 3 on, meant for this process when LISTEN_PID is its
// process id. The variables are removed once read, so that no program the server starts
// takes the sockets for its own.
#pragma once

#include <string>
#include <vector>

namespace lpd {

// The first descriptor passed to this process that is a listening TCP socket (IPv4 or
// IPv6), or -1 when there is none (not started by socket activation). Every other
// descriptor passed is closed, and a line for the operator says why in `notes`.
int TakeServiceManagerSocket(std::vector<std::string>& notes);

} // namespace lpd
