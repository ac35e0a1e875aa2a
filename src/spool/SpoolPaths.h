// Spool path building: spool directory / queue / file, with plain-name checks so
// that no name from the network leads outside the queue's directory.
#pragma once

#include <string>
#include <string_view>

namespace lpd {

constexpr std::size_t MAX_SPOOL_PATH = 259; // longest spool path, as on the original platform

// A plain name holds no path separator ('\\' or '/') and no colon, and is not "." or "..".
// The empty name is not plain either.
bool IsPlainName(std::string_view name);

// spooldir + "/" + queue + "/" + file (no checks).
std::string SpoolPath(std::string_view spooldir, std::string_view queue, std::string_view file);
std::string QueueDir(std::string_view spooldir, std::string_view queue);

} // namespace lpd
