// The service manager's readiness protocol (sd_notify): one datagram of "KEY=value"
// lines to the AF_UNIX socket named by NOTIFY_SOCKET. Without that variable (not run
// by systemd with Type=notify) nothing is sent.
#pragma once

#include <string>

namespace lpd {

// Sends `state` ("READY=1", "STOPPING=1", "RELOADING=1\nMONOTONIC_USEC=..." ...);
// false when there is no socket to send to or the send failed.
bool NotifyServiceManager(const std::string& state);

// "RELOADING=1" with the monotonic time systemd asks for since version 253.
std::string ReloadingState();

} // namespace lpd
