// The server without windows: messages go to standard error with their string id,
// questions take their non-interactive answer; SIGTERM and SIGINT save what the program
// changed and exit 0, SIGHUP reads the settings and the queues again. A listening
// socket that cannot be opened ends the process with EXIT_PROBLEM. Under systemd
// (NOTIFY_SOCKET) the service manager hears READY=1 once the server listens, RELOADING=1
// and READY=1 around a reload, STOPPING=1 at the end.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "os/MessageSink.h"
#include "server/SettingsStore.h"

namespace lpd {

// What the texts of a server without windows name in place of its window's menus and
// buttons: the program, its settings file and the settings in use.
struct HeadlessMessageContext {
    std::string program = "lpd";
    std::string settingsFile;
    bool explicitFile = false; // the file was named with --config
    const Settings* settings = nullptr;
    std::string dataDir; // the installation's mapping files; empty when not installed
};

// The text of message `id` for standard error: the messages whose window text points at
// menus, buttons or setup.exe (no queue defined, the mapping file missing) name the
// command line, the setting and the file instead; every other text stays as it is.
std::string HeadlessMessageText(int id, const std::string& text,
                                const HeadlessMessageContext& context);

class StderrMessageSink final : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                       MessageIcon icon) override;
    void SetContext(HeadlessMessageContext context) { context_ = std::move(context); }

  private:
    HeadlessMessageContext context_;
};

// The listening socket the service manager passed (TakeServiceManagerSocket), -1 for
// none, and the lines about the descriptors it passed that are of no use.
struct PassedSocket {
    int fd = -1;
    std::vector<std::string> notes;
};

// Runs the server until SIGTERM or SIGINT; the application object (a QGuiApplication,
// for the QPrinter page device; no QApplication) must exist.
// portOverride: --port, or -1. configFile: --config, or empty.
int RunHeadless(SettingsStore& store, int portOverride = -1, const QString& configFile = {},
                const PassedSocket& passed = {});

} // namespace lpd
