// Program entry: the mode comes from the program's file name; the server runs with its
// window, or without any (--headless, or no display).
#include "app/AppMain.h"

#include <QApplication>
#include <QMessageBox>
#include <cstring>

#include "app/GuiMain.h"
#include "app/HeadlessMain.h"
#include "app/ModeSelect.h"
#include "app/setup/CSetupWnd.h"

namespace lpd {

int AppMain(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        headless = true;
    std::string program = ProgramName(argv[0]);
    AppMode mode = ChooseMode(program);
    QString name = QString::fromLocal8Bit(program.empty() ? std::string("lpd") : program);
    // Without windows the server still needs fonts for page output: the offscreen
    // platform gives an application with no display.
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(name);
    if (mode != AppMode::Server) {
        if (headless) {
            std::fprintf(stderr, "Setup shows its pages on a display: start it on the desktop.\n");
            return 1;
        }
        return RunSetupMode(mode == AppMode::Uninstall);
    }
    return headless ? RunHeadless(name) : RunWithWindow(name);
}

} // namespace lpd
