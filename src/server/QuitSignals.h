// SIGTERM and SIGINT end the program the way closing it does, and SIGHUP asks it to read
// its settings again: on the UI thread, through a self-pipe, so the handlers run
// between events and never inside one.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace lpd {

class QuitSignals final : public QObject {
    Q_OBJECT
  public:
    // onQuit runs on the UI thread when SIGTERM or SIGINT arrives, onReload when SIGHUP
    // does (SIGHUP is caught even without onReload: it never ends the program).
    explicit QuitSignals(std::function<void()> onQuit, std::function<void()> onReload = {},
                         QObject* parent = nullptr);
    ~QuitSignals() override;
    // The signal that asked to quit (SIGTERM or SIGINT), 0 before one came.
    int QuitSignal() const { return quitSignal_; }

  private:
    int quitSignal_ = 0;
    std::function<void()> onQuit_;
    std::function<void()> onReload_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace lpd
