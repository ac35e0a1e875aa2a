// The server without windows: messages go to standard error with their string id,
// questions take their non-interactive answer; SIGTERM and SIGINT save what the program
// changed and exit 0, SIGHUP reads the settings and the queues again. A listening
// socket that cannot be opened ends the process with EXIT_PROBLEM. Under systemd
// (NOTIFY_SOCKET) the service manager hears READY=1 once the server listens, RELOADING=1
// and READY=1 around a reload, STOPPING=1 at the end.
#pragma once

#include <QString>

#include "app/SettingsStore.h"
#include "platform/MessageSink.h"

namespace lpd {

class StderrMessageSink final : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                       MessageIcon icon) override;
};

// Runs the server until SIGTERM or SIGINT; the application object must exist.
// portOverride: --port, or -1.
int RunHeadless(SettingsStore& store, int portOverride = -1);

} // namespace lpd
