// Program entry: the mode comes from the program's file name; a subcommand, if the
// first argument names one, runs on its own; otherwise the command line says whether
// the server runs with its window, without any (--headless, or no display), or only
// checks its configuration.
#include "app/AppMain.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/GuiMain.h"
#include "app/ModeSelect.h"
#include "app/setup/CSetupWnd.h"
#include "os/ProcessLimits.h"
#include "output/CupsSpooler.h"
#include "output/FilePrinter.h"
#include "server/CommandLine.h"
#include "server/ConfigCheck.h"
#include "server/HeadlessMain.h"
#include "server/JobsCommand.h"
#include "server/QueueCommand.h"
#include "server/SystemdSockets.h"
#include "ui/AccessiblePopups.h"

namespace lpd {

namespace {
// The spooler's printers as the server sees them (FilePrinter::EnumPrinters): the CUPS
// destinations, then the built-in printer. No FilePrinter is made, as making one tidies
// its output folder, and the check changes nothing.
std::vector<std::string> LocalPrinters() {
    CupsSpooler cups;
    std::vector<std::string> names = cups.EnumPrinters(false);
    std::erase(names, std::string(BUILTIN_PRINTER_NAME));
    names.emplace_back(BUILTIN_PRINTER_NAME);
    return names;
}
} // namespace

int AppMain(int argc, char** argv) {
    std::string program = ProgramName(argv[0]);
    AppMode mode = ChooseMode(program);
    QString name = QString::fromLocal8Bit(program.empty() ? std::string("lpd") : program);

    // Subcommands: when the first argument names one, it runs here, before the server's
    // options are read, and parses its own ("lpd queue ...": queues from the shell).
    if (mode == AppMode::Server && argc > 1) {
        if (std::strcmp(argv[1], "queue") == 0) return RunQueueCommand(argc, argv);
        if (std::strcmp(argv[1], "jobs") == 0) return RunJobsCommand(argc, argv);
        if (std::strcmp(argv[1], "cancel") == 0) return RunCancelCommand(argc, argv);
    }

    CommandLine command;
    if (mode == AppMode::Server) {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        command = ParseCommandLine(arguments, name);
        switch (command.action) {
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            std::printf("%s\n", command.text.toLocal8Bit().constData());
            return EXIT_OK;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "%s\n", command.text.toLocal8Bit().constData());
            return EXIT_USAGE;
        case CommandLine::Action::Check:
        case CommandLine::Action::Run:
            break;
        }
    }
    // The settings file is lpd.conf under whatever name the program is installed (vlpd).
    SettingsStore store = command.configFile.isEmpty() ? SettingsStore(QStringLiteral("lpd"))
                                                       : SettingsStore::OnFile(command.configFile);
    if (command.action == CommandLine::Action::Check) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(name);
        return RunConfigCheck(store, !command.configFile.isEmpty(), LocalPrinters, stdout);
    }
    if (!command.configFile.isEmpty() && !store.FileExists()) {
        std::fprintf(stderr, "%s: the settings file %s does not exist.\n", program.c_str(),
                     command.configFile.toLocal8Bit().constData());
        return EXIT_USAGE;
    }

    // Sockets passed by the service manager are taken before anything else opens a
    // descriptor, so that no descriptor of the program's own is taken for one.
    std::vector<std::string> socketNotes;
    int passedSocket = mode == AppMode::Server ? TakeServiceManagerSocket(socketNotes) : -1;

    bool headless = command.headless;
    if (mode != AppMode::Server)
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--headless") == 0) headless = true;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        headless = true;
    // Without windows the server still needs Qt Gui: QPrinter, the page device of CUPS
    // printers that take no PDF, draws its pages with Qt's fonts. The offscreen platform
    // gives that application without a display; nothing there makes a widget.
    std::unique_ptr<QGuiApplication> app;
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        InstallAccessiblePopupMenus();
    }
    QGuiApplication::setApplicationName(name);
    if (mode != AppMode::Server) {
        if (headless) {
            std::fprintf(stderr, "Setup shows its pages on a display: start it on the desktop.\n");
            return 1;
        }
        return RunSetupMode(mode == AppMode::Uninstall);
    }
    // A descriptor for every client that may be connected (and a descriptor table sized
    // for a burst of them before the threads start), and a file-size limit that fails
    // the write past it instead of ending the server.
    RaiseOpenFileLimit();
    ReserveDescriptorTable(DESCRIPTOR_TABLE_RESERVE);
    IgnoreFileSizeSignal();
    if (headless)
        return RunHeadless(store, command.port, command.configFile, {passedSocket, socketNotes});
    if (passedSocket >= 0) {
        std::fprintf(stderr, "The socket passed by the service manager is for the server "
                             "without windows (--headless): the window listens itself.\n");
        ::close(passedSocket);
    }
    return RunWithWindow(store, command.port);
}

} // namespace lpd
