// Operator messages: message boxes in the window, standard error when headless.
#pragma once

#include <cstdio>
#include <string>

namespace lpd {

enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageIcon { Warning, Information, Question };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    // id: the string resource number of the text (0 when it has none).
    virtual MessageAnswer Show(int id, const std::string& text, MessageButtons buttons,
                               MessageIcon icon = MessageIcon::Warning) = 0;
    // A line for the operator's log that needs no answer and never opens a box (a
    // refused host, accepting paused at the open-file limit): standard error.
    virtual void Notice(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
};

} // namespace lpd
