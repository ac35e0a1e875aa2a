// The help window: the program's own user's guide (res/help/lpd.html, in the
// resources) in a browser window, opened at the section of a help context number.
//
// Every dialog's Help button calls ShowHelp with its context number (65536 plus the
// command id of the menu entry that leads to the dialog); the section of context n is
// the element with id="h<n>" (and <a name="h<n>">) in the document. 0, or a number
// without a section, opens the contents. One window serves every call: it is moved
// over the dialog that asked, so it stays usable above a modal dialog.
#pragma once

#include <QPointer>
#include <QWidget>

class QTextBrowser;
class QPushButton;

namespace lpd {

// Help context numbers.
constexpr int HELP_CONTENTS = 0;
constexpr int HELP_QUEUE_SETUP = 66607;        // "Printer Queue Configuration", "Select print type"
constexpr int HELP_PRINTER_DEFINITION = 98306; // "Define printer"
constexpr int HELP_TRANSLATION_TABLE = 66612;  // "Define translation table", single byte

// Where the document lies in the resources.
extern const char* const HELP_DOCUMENT_URL; // "qrc:/help/lpd.html"

class CHelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit CHelpWindow(QWidget* parent = nullptr);
    ~CHelpWindow() override;

    // Shows the section of a context number (the contents for 0 or an unknown number).
    void ShowContext(int contextId);
    // The anchor shown last ("h66607"; "contents" for the contents).
    QString CurrentAnchor() const { return anchor_; }
    QTextBrowser* Browser() const { return browser_; }

    // The one window, or null while none is open.
    static CHelpWindow* Instance();
    // Whether the document has a section for the context number.
    static bool HasSection(int contextId);

  private:
    QTextBrowser* browser_;
    QPushButton* contents_;
    QPushButton* back_;
    QPushButton* close_;
    QString anchor_;
};

// Opens the help window at the section of a context number, over `parent`'s window.
void ShowHelp(int contextId, QWidget* parent = nullptr);

} // namespace lpd
