// The window's command table.
#include "app/CommandTable.h"

#include <QAction>

#include "app/CMainFrame.h"
#include "ui/CLpdView.h"

namespace lpd {

CommandTable::CommandTable(CMainFrame& frame, QObject* parent) : QObject(parent), frame_(frame) {
    connect(&frame_, &CMainFrame::commandTriggered, this, [this](int id) { Run(id); });
}

void CommandTable::Register(int id, std::function<void()> handler) {
    handlers_[id] = std::move(handler);
    // The job list window's entries (several may share an id), then the frame's own.
    frame_.View()->SetCommandEnabled(id, true);
    if (QAction* a = frame_.Action(id)) a->setEnabled(true);
}

bool CommandTable::Run(int id) {
    auto it = handlers_.find(id);
    if (it == handlers_.end() || !it->second) return false;
    // A copy: the handler may register commands itself.
    std::function<void()> handler = it->second;
    handler();
    return true;
}

} // namespace lpd
