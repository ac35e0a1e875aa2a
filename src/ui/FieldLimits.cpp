// Text field limits.
#include "ui/FieldLimits.h"

#include <QLineEdit>

#include "os/MessageSink.h"

namespace lpd {

const char* const ENTER_NO_MORE_THAN_TEXT = "Please enter no more than %1 characters.";

bool CheckMaxChars(QLineEdit* field, int limit, MessageSink& messages) {
    if (field->text().size() <= limit) return true;
    messages.Show(0, QString::fromLatin1(ENTER_NO_MORE_THAN_TEXT).arg(limit).toStdString(),
                  MessageButtons::Ok);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

} // namespace lpd
