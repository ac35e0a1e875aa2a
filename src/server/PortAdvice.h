// What the operator is told when the server cannot listen: the whole advice for a port
// below 1024 that this program may not use (the capability, the service, another port),
// and the few words the window's status bar keeps showing while the server is offline.
#pragma once

#include <string>

namespace lpd {

struct PortAdviceContext {
    int port = 515;
    std::string program;      // the program file, as setcap must name it
    std::string settingsFile; // the settings file in use
    bool window = true;       // the window's text (its dialog), else the command line's
};

// The command that gives `program` the right to listen on ports below 1024.
std::string SetcapCommand(const std::string& program);

// Message 32840 for `context`: why the port was refused, and every way to a server that
// listens.
std::string PrivilegedPortText(const PortAdviceContext& context);

// The status bar's words for a server that does not listen after the message `id`
// (32771, 32772, 32840, 32842, 32843) for `port`; empty for any other id.
std::string OfflineReasonText(int id, int port);

} // namespace lpd
