// The window's command table: one handler per command id, registered by the windowed
// server, reached from every menu entry, tool bar button and tray entry of that id.
//
// CMainFrame sends every command that it and the job list window do not handle
// themselves as commandTriggered(id); the table is connected to it once and runs the
// handler registered for the id. A command's actions stay disabled until a handler is
// registered for it, so an entry whose dialog does not exist cannot be chosen.
//
//   CommandTable commands(frame);
//   commands.Register(ID_QUEUE_SETUP, [&] { ... });   // enables the entry at once
//
// The headless server has no table: nothing in it reaches a dialog.
#pragma once

#include <QObject>
#include <functional>
#include <map>

namespace lpd {

class CMainFrame;

class CommandTable : public QObject {
    Q_OBJECT
  public:
    explicit CommandTable(CMainFrame& frame, QObject* parent = nullptr);

    // Sets the handler of a command id (replacing an earlier one) and enables the
    // command's menu entries and buttons.
    void Register(int id, std::function<void()> handler);
    bool Has(int id) const { return handlers_.count(id) != 0; }
    // Runs the handler of the id; false when none is registered.
    bool Run(int id);

  private:
    CMainFrame& frame_;
    std::map<int, std::function<void()>> handlers_;
};

} // namespace lpd
