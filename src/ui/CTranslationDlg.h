// The two dialogs that edit a queue's byte translation table: "Define translation
// table" lists the 256 entries; a double click opens "Define translation of a single
// byte" on one entry, whose five lists pick up to five output bytes.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "output/CodePage.h"
#include "spool/QueueConfig.h"

namespace Ui {
class CTranslationTableDlg;
class CByteTranslationDlg;
} // namespace Ui

namespace lpd {

constexpr int HELP_TRANSLATION = 66612; // help context of both translation dialogs

// The input part of an entry's list line: "0x41\t[A]\t", "0x0a\t[LF]\t", "0x01\t\t"; a
// character as `codePage` (the system's single-byte code page) shows it.
QString TranslationInputText(int value, const CodePageTable& codePage);
// The whole list line of entry `value`: the input part, "0x%2.2x " per output byte,
// then the symbolic part.
QString TranslationLineText(int value, const TranslationEntry& entry,
                            const CodePageTable& codePage);

class CTranslationTableDlg : public QDialog {
    Q_OBJECT
  public:
    // Edits its own copy of `table`; Table() gives it back.
    explicit CTranslationTableDlg(const TranslationTable& table, QWidget* parent = nullptr);
    ~CTranslationTableDlg() override;

    const TranslationTable& Table() const { return table_; }

  signals:
    void helpRequested(int contextId);

  private:
    void EditSelected();

    std::unique_ptr<Ui::CTranslationTableDlg> ui_;
    TranslationTable table_;
    const CodePageTable codePage_ = BuildCodePageTable(0); // the system's code page
};

class CByteTranslationDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CByteTranslationDlg(const TranslationEntry& entry, QWidget* parent = nullptr);
    ~CByteTranslationDlg() override;

    // The count and slots as last computed from the five lists.
    const TranslationEntry& Entry() const { return entry_; }

  signals:
    void helpRequested(int contextId);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SelectionChanged();

    std::unique_ptr<Ui::CByteTranslationDlg> ui_;
    TranslationEntry entry_;
    const CodePageTable codePage_ = BuildCodePageTable(0); // the system's code page
    bool filling_ = true;
};

} // namespace lpd
