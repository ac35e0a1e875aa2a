// The standard validation of a dialog's text fields: a field longer than its limit is
// refused when OK is pressed, with the framework's message, and keeps the focus.
#pragma once

class QLineEdit;

namespace lpd {

class MessageSink;

// "Please enter no more than %1 characters."
extern const char* const ENTER_NO_MORE_THAN_TEXT;

// True when the field holds at most `limit` characters; otherwise the message with the
// limit in place of %1 is shown, the field takes the focus with its text selected, and
// the result is false.
bool CheckMaxChars(QLineEdit* field, int limit, MessageSink& messages);

} // namespace lpd
