// The server without windows: messages go to standard error with their string id,
// questions take their non-interactive answer, SIGTERM and SIGINT save and exit 0.
#pragma once

#include <QString>

#include "platform/MessageSink.h"

namespace lpd {

class StderrMessageSink final : public MessageSink {
public:
    MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                       MessageIcon icon) override;
};

// Runs the server until SIGTERM or SIGINT; the application object must exist.
int RunHeadless(const QString& applicationName);

} // namespace lpd
