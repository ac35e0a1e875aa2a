// Message boxes: the warning icon unless the message is information or a question; each
// text is written to standard error too.
#include "app/BoxMessageSink.h"

#include <QMessageBox>
#include <cstdio>

namespace lpd {

MessageAnswer BoxMessageSink::Show(int id, const std::string& text, MessageButtons buttons,
                                   MessageIcon icon) {
    // Also on standard error, as without windows: the desktop session's log keeps what
    // the box said after it has been closed.
    std::string oneLine = text;
    for (char& c : oneLine)
        if (c == '\n') c = ' ';
    std::fprintf(stderr, "%d: %s\n", id, oneLine.c_str());
    std::fflush(stderr);
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                    : icon == MessageIcon::Question  ? QMessageBox::Question
                                                     : QMessageBox::Warning,
                    QStringLiteral("Varnix LPD"), QString::fromLocal8Bit(text),
                    QMessageBox::NoButton, parent_);
    switch (buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        return MessageAnswer::Cancel;
    }
}

} // namespace lpd
