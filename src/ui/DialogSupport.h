// What every dialog of the program does once its controls exist, and the dialog ids
// that its controls carry.
//
// Each control of a dialog has an object name that says what it is (pauseQueueButton)
// and its dialog id as the int property controlId, so that tests and tools find it by
// either. A dialog calls FinishDialog at the end of its constructor:
//
//   ui_->setupUi(this);
//   ...
//   FinishDialog(*this);
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace lpd {

// The property that holds a control's dialog id.
constexpr const char* CONTROL_ID_PROPERTY = "controlId";
constexpr int IDC_STATIC = -1; // texts, frames and groups no code refers to
constexpr int IDC_OK = 1;      // the dialog's OK button, whatever it reads
constexpr int IDC_CANCEL = 2;  // the dialog's Cancel button

// Gives a control built in code its dialog id.
void SetControlId(QWidget& control, int id);

// A dialog window has a title, a system menu and a close button, and no maximise,
// minimise or help button; it keeps the size it opens with, so no window manager
// offers to maximise it. Every field is named for screen readers by the label whose
// buddy it is (a field that already has a name keeps it).
void FinishDialog(QDialog& dialog);

// The name a label gives its buddy: its text without the mnemonic marker, the closing
// colon and blanks ("Log &file name:" gives "Log file name").
QString LabelName(const QString& text);

} // namespace lpd
