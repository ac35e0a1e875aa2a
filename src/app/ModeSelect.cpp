// Mode choice by program name.
#include "app/ModeSelect.h"

namespace lpd {

std::string ProgramName(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = file.find_last_of('.');
    if (dot != std::string_view::npos) file = file.substr(0, dot);
    return std::string(file);
}

AppMode ChooseMode(std::string_view programName) {
    if (programName == "SETUP" || programName == "Setup" || programName == "setup")
        return AppMode::Setup;
    if (programName == "lpduninstall" || programName == "LPDUNINSTALL") return AppMode::Uninstall;
    return AppMode::Server;
}

} // namespace lpd
