// The texts of a listening socket that could not be opened.
#include "server/PortAdvice.h"

#include "spool/Strings.h"

namespace lpd {

namespace {
// Clients that cannot name another port: rlpr (its --port is for a proxy) and the
// AS/400's remote output queues send to 515 only.
constexpr const char* CLIENTS_NEED_515 =
    "rlpr and AS/400 hosts print to port 515 only; CUPS clients can name another port "
    "(lpd://host:1515/queue)";

// A path with none of the listed characters comes back unchanged, so the usual command reads as
// the operator would type it.
std::string Quoted(const std::string& path) {
    // A path with blanks must stay one word when the command is pasted into a shell.
    if (path.find_first_of(" \t'\"\\$`") == std::string::npos) return path;
    std::string out = "'";
    // Single quotes cannot hold a single quote, so each one in the path closes the quoting, adds
    // an escaped quote and opens it again: /opt/it's becomes '/opt/it'\''s', still one word for
    // the shell.
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
} // namespace

// Only the path is quoted; for /opt/my app/vlpd the result ends in '/opt/my app/vlpd'. The text is
// only returned for display, nothing is run here.
std::string SetcapCommand(const std::string& program) {
    return "sudo setcap cap_net_bind_service+ep " + Quoted(program);
}

// Both forms share the first sentences; after them the window's text sets each command on a line
// of its own, while the command line's stays one paragraph. The port is printed as given and not
// checked to be below 1024.
std::string PrivilegedPortText(const PortAdviceContext& c) {
    const std::string port = std::to_string(c.port);
    const std::string program = c.program.empty() ? std::string("this program") : c.program;
    std::string text = "Varnix LPD may not listen on port " + port +
                       ": ports below 1024 need root rights or the capability "
                       "CAP_NET_BIND_SERVICE, which " +
                       program + " does not have. " +
                       (c.window ? "The server is offline and takes no jobs."
                                 : "The server takes no jobs and ends.");
    // Without a known program file the command shows the placeholder PROGRAM, because the words
    // "this program" used in the sentence above would be two words to the shell.
    const std::string setcap = SetcapCommand(c.program.empty() ? "PROGRAM" : c.program);
    const std::string service = "sudo systemctl enable --now vlpd";
    if (c.window) {
        text += "\n\nTo listen on port " + port +
                ", give the program that right once, then start it again:\n    " + setcap +
                "\nor run the server as the system service vlpd instead:\n    " + service +
                "\n\nOr choose a port of 1024 or above in Settings > Server settings... (the "
                "setting port in " +
                c.settingsFile + "); " + CLIENTS_NEED_515 + ".";
    } else {
        text += " To listen on port " + port + ", give the program that right once: " + setcap +
                "; or run the system service vlpd instead: " + service +
                ". Or choose a port of 1024 or above: --port 1515 for one run, or port=1515 in " +
                c.settingsFile + "; " + CLIENTS_NEED_515 + ".";
    }
    return text;
}

std::string OfflineReasonText(int id, int port) {
    const std::string p = std::to_string(port);
    switch (id) {
    case IDS_PORT_PRIVILEGED:
        return "Offline: no right to use port " + p;
    case IDS_PORT_BUSY:
        return "Offline: port " + p + " is in use by another program";
    case IDS_NO_SOCKETS:
        return "Offline: the socket interface cannot be used";
    case IDS_BAD_LISTEN_ADDRESS:
        return "Offline: the listening address is not an address of this machine";
    case IDS_BAD_ALLOW_HOSTS:
        return "Offline: the allowed hosts cannot be read";
    // Other messages have no words here, and the caller gets an empty text.
    default:
        return {};
    }
}

} // namespace lpd
