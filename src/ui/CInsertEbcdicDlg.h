// "Insert EBCDIC value": one box of at most two characters for the hexadecimal code of
// a new entry of the EBCDIC translation editor. "Add" closes it with the text as typed;
// the editor checks the value.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class CInsertEbcdicDlg;
}

namespace lpd {

constexpr int EBCDIC_VALUE_MAX_CHARS = 2;

class CInsertEbcdicDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CInsertEbcdicDlg(QWidget* parent = nullptr);
    ~CInsertEbcdicDlg() override;

    QString Value() const;

  private:
    std::unique_ptr<Ui::CInsertEbcdicDlg> ui_;
};

} // namespace lpd
