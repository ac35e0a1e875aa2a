// SIGTERM and SIGINT end the program the way closing it does: on the UI thread,
// through a self-pipe, so the settings are saved before the event loop ends.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace lpd {

class QuitSignals final : public QObject {
    Q_OBJECT
public:
    // onQuit runs on the UI thread when either signal arrives.
    explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> onQuit_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace lpd
