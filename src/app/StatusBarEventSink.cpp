// Event lines in the status bar.
#include "app/StatusBarEventSink.h"

#include <QMetaObject>

#include "spool/JobRowModel.h"

namespace lpd {

void StatusBarEventSink::WriteEvent(EventKind, const std::string& line) {
    QPointer<QStatusBar> bar = bar_;
    if (!bar) return;
    QString text = JobRowModel::DisplayText(line);
    QMetaObject::invokeMethod(
        bar.data(),
        [bar, text] {
            if (bar) bar->showMessage(text);
        },
        Qt::AutoConnection);
}

} // namespace lpd
