// The document title.
#include "ui/CLpdDoc.h"

namespace lpd {

void CLpdDoc::UpdateTitle(bool online) {
    QString t = online ? QStringLiteral("Online") : QStringLiteral("Offline");
    if (t == title_) return;
    title_ = t;
    emit titleChanged(title_);
}

} // namespace lpd
