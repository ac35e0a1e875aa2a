// Program entry: the mode comes from the program's file name and the command line.
#include "app/AppMain.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <cstring>

#include "app/HeadlessMain.h"

namespace lpd {

int AppMain(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        headless = true;
    QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName();
    if (name.isEmpty()) name = QStringLiteral("lpd");
    // Without windows the server still needs fonts for page output: the offscreen
    // platform gives a GUI application with no display.
    if (headless) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RunHeadless(name);
}

} // namespace lpd
