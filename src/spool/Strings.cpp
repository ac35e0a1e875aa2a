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
               "the CAP_NET_BIND_SERVICE capability. Run the server as the lpd service, or choose "
               "a port of 1024 or above with the setting port.";
    case IDS_SOCKETS_INIT:
        return "Windows sockets initialization failed.";
    default:
        return "";
    }
}

} // namespace lpd
