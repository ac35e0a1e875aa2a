// Where an installed program finds its data: the folder share/vlpd beside the folder
// of the program (/usr/bin/vlpd: /usr/share/vlpd), wherever the installation's prefix is.
#pragma once

#include <string>

namespace lpd {

constexpr const char* DATA_FOLDER = "vlpd"; // <prefix>/share/vlpd
constexpr const char* DEFAULT_MAPPING_FILE = "ebcdic52.map";

// The folder of the running program (symbolic links resolved); empty when unknown.
std::string ProgramDirectory();

// programDir/../share/vlpd when that folder exists; empty otherwise.
std::string InstalledDataDir(const std::string& programDir);

// The setting ebcdic_name's default: the mapping file in the current directory. When
// that file is not there but an installation's copy is, the installed copy, so that an
// installed server started from any folder reads its mapping file.
std::string DefaultEbcdicMapPath(const std::string& currentDir, const std::string& programDir);

} // namespace lpd
