// The string table.
#include "spool/Strings.h"

namespace lpd {

const char* StringText(int id) {
    switch (id) {
    case IDS_PORT_BUSY:
        return "The LPD Server listen port is busy. Another LPD server is already running! Stop "
               "the other LPD application, and hereafter restart Varnix W32 LPD.";
    case IDS_NO_SOCKETS:
        return "Cannot access the socket interface. Check the tcp/ip protocol stack.\n";
    case IDS_NO_EBCDIC_FILE:
        return "Cannot open the EBCDIC translation file. Check menu  - settings - Files and "
               "Directories.\n\n Maybe Varnix W32 LPD has not been installed using setup.exe";
    case IDS_NO_QUEUES:
        return "No print queues have been defined. LPD cannot accept any print jobs, without any "
               "queue configuration. Please enter a queue name and hereafter click New Queue";
    case IDS_PORT_PRIVILEGED:
        return "The LPD Server may not listen on its port: ports below 1024 need root rights or "
               "the CAP_NET_BIND_SERVICE capability. Run the server as the vlpd service, or choose "
               "a port of 1024 or above with the setting port.";
    case IDS_SOCKETS_INIT:
        return "Windows sockets initialization failed.";
    case IDS_BAD_LISTEN_ADDRESS:
        return "The LPD Server cannot listen on the address \"%1\" of the setting "
               "listen_address: it is not an IPv4 or IPv6 address of this machine. Correct the "
               "setting, or leave it empty to listen on every address.";
    case IDS_BAD_ALLOW_HOSTS:
        return "The LPD Server does not accept connections: \"%1\" in the setting allow_hosts "
               "is not an IPv4 or IPv6 address or network (such as 192.168.1.0/24 or fd00::/8). "
               "Correct the setting, or leave it empty to allow every host.";
    default:
        return "";
    }
}

std::string StringText(int id, const std::string& argument) {
    std::string text = StringText(id);
    if (std::size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

} // namespace lpd
