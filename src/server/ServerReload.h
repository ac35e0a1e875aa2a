// SIGHUP for a running server: the settings are read again and the spool directory's
// queues scanned again, while open connections, their transfers and the jobs go on.
#pragma once

#include "server/LpdServer.h"

namespace lpd {

// Takes over every setting changed in the file since it was last read (the spool
// directory only at the next start, which is said), through what the Server settings
// dialog uses too: a new port, listening address or allow list listens anew
// (LpdServer::Relisten), keeping the old ones when the new ones cannot be used; a new
// output folder takes the next document when OutputFolderProblem finds none, else the
// one in use stays, which is said; a changed traffic log setting reopens the log; a
// changed mapping file is loaded. The page devices' caches start afresh
// (OutputCaches::Clear): fonts are looked up again through fontconfig from the next
// document on. Then the queue table follows the spool directory again
// (LpdServer::RescanQueues), and the jobs already spooled in its queues join the job
// table. The changes are one line through the server's messages, each value as it was
// and as it is; each value not used as written is a line of its own. A settings file
// that is missing or cannot be read keeps every setting in use, and a value out of
// range the value in use, each said in a line. Returns whether the server listens
// afterwards.
bool ReloadServer(LpdServer& server);

} // namespace lpd
