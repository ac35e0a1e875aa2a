// The string table: operator messages by their resource number.
#pragma once

namespace lpd {

enum StringId : int {
    IDS_PORT_BUSY = 32771,
    IDS_NO_SOCKETS = 32772,
    IDS_NO_EBCDIC_FILE = 32800,
    IDS_NO_QUEUES = 32807,
    IDS_PORT_PRIVILEGED = 32840,
    IDS_SOCKETS_INIT = 32841,
};

// The text of a string resource; empty for an unknown id.
const char* StringText(int id);

} // namespace lpd
