// The string table: operator messages by their resource number.
#pragma once

#include <string>

namespace lpd {

enum StringId : int {
    IDS_PORT_BUSY = 32771,
    IDS_NO_SOCKETS = 32772,
    IDS_NO_EBCDIC_FILE = 32800,
    IDS_NO_QUEUES = 32807,
    IDS_PORT_PRIVILEGED = 32840,
    IDS_SOCKETS_INIT = 32841,
    IDS_BAD_LISTEN_ADDRESS = 32842, // %1: the setting's text
    IDS_BAD_ALLOW_HOSTS = 32843,    // %1: the entry that is not an address or network
};

// The text of a string resource; empty for an unknown id.
const char* StringText(int id);
// The text with %1 replaced by the argument.
std::string StringText(int id, const std::string& argument);

} // namespace lpd
