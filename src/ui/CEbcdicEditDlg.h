// "Define EBCDIC <-> ASCII Translation": the entries of the current EBCDIC mapping file
// as two lists. The EBCDIC list holds one line per entry; choosing a line shows the
// ASCII code it maps to, and a double click on a line of the ASCII list (256 lines, one
// per code) maps the chosen entry to that code. In the EBCDIC list, Insert asks for a
// new code ("Insert EBCDIC value") and puts it at the caret with mapping 0, Delete
// removes the entry at the caret.
//
// The dialog edits the caller's lists in place; "Save to File" ends it with Accepted,
// "Abort" with Rejected (the lists are changed all the same, so a caller that aborts
// must not use them). Labels are built only when lines are added: the second line of
// the first fill reads "Separator", and keeps it when lines before it go.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "output/CodePage.h"
#include "print/EbcdicMap.h"

namespace Ui {
class CEbcdicEditDlg;
}

namespace lpd {

class MessageSink;

constexpr int HELP_EBCDIC_EDITOR = 98333; // 65536 + 32797, both dialogs of the editor

// "Not a legal value. Enter a value between 00 and ff.\n\n"
extern const char* const EBCDIC_ILLEGAL_VALUE_TEXT;
extern const char* const EBCDIC_SEPARATOR_TEXT; // "Separator"

// "0x%x": a line of the EBCDIC list.
QString EbcdicLineText(int code);
// "0x%x\t[%c]": line n of the ASCII list, a blank for codes 32 and below; the character
// as `codePage` (the system's single-byte code page) shows it.
QString AsciiLineText(int code, const CodePageTable& codePage);
// "0x%x  [%c]": the current mapping, a blank for codes 32 and below.
QString CurrentMappingText(int code, const CodePageTable& codePage);
// The code an "Insert EBCDIC value" text stands for: one or two hexadecimal digits
// (blanks around them allowed); -1 for anything else.
int ParseEbcdicValue(const QString& text);

class CEbcdicEditDlg : public QDialog {
    Q_OBJECT
  public:
    CEbcdicEditDlg(EbcdicEditLists& lists, MessageSink& messages, QWidget* parent = nullptr);
    ~CEbcdicEditDlg() override;

    // The keys of the EBCDIC list, at its caret.
    void InsertAtCaret();
    void DeleteAtCaret();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // "Insert EBCDIC value", modal; true on "Add" with the text typed.
    virtual bool AskInsertValue(QString& text);

  private:
    void FirstFill();
    void ShowCurrentMapping();
    void AssignAscii(int code);

    std::unique_ptr<Ui::CEbcdicEditDlg> ui_;
    EbcdicEditLists& lists_;
    MessageSink& messages_;
    const CodePageTable codePage_ = BuildCodePageTable(0); // the system's code page
    bool firstFill_ = true;
};

// The Settings command 32797: the mapping file named `ebcdicName` in the editor, and on
// "Save to File" written back and loaded into `ebcdicToAscii` (EditEbcdicMap).
void EditEbcdicTranslation(const std::string& ebcdicName, EbcdicTable& ebcdicToAscii,
                           MessageSink& messages, QWidget* parent);

} // namespace lpd
