// Event lines in the window: each shows in the message pane of the main frame's status
// bar until the next one (or a menu prompt) takes its place. Lines written from another
// thread are shown on the window's thread.
#pragma once

#include <QPointer>
#include <QStatusBar>

#include "os/EventLog.h"

namespace lpd {

class StatusBarEventSink : public EventSink {
  public:
    // The bar may be set later (the frame is made after the server); lines before that,
    // or after the bar is gone, are dropped.
    explicit StatusBarEventSink(QStatusBar* bar = nullptr) : bar_(bar) {}
    void SetStatusBar(QStatusBar* bar) { bar_ = bar; }
    void WriteEvent(EventKind kind, const std::string& line) override;

  private:
    QPointer<QStatusBar> bar_;
};

} // namespace lpd
