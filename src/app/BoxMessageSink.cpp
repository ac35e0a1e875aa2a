// Message boxes: the warning icon unless the message is information or a question.
#include "app/BoxMessageSink.h"

#include <QMessageBox>

namespace lpd {

MessageAnswer BoxMessageSink::Show(int, const std::string& text, MessageButtons buttons,
                                   MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                    : icon == MessageIcon::Question  ? QMessageBox::Question
                                                     : QMessageBox::Warning,
                    QStringLiteral("Varnix LPD"), QString::fromLocal8Bit(text), QMessageBox::NoButton,
                    parent_);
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
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: return MessageAnswer::Cancel;
    }
}

} // namespace lpd
