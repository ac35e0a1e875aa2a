// The program's mode, chosen by the name of its program file.
#pragma once

#include <string>
#include <string_view>

namespace lpd {

enum class AppMode { Server, Setup, Uninstall };

// The program file's name without its directory and without its extension (the part
// from the last dot on), exactly as given: "/usr/bin/Setup.exe" gives "Setup".
std::string ProgramName(std::string_view path);

// "SETUP", "Setup" or "setup" install; "lpduninstall" or "LPDUNINSTALL" uninstall;
// any other name, compared case-sensitively and in full, is the print server.
AppMode ChooseMode(std::string_view programName);

} // namespace lpd
