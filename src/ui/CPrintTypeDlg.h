// "Select print type": the kind of data the hosts send to a new queue. OK is
// "AS/400 print ( SCS/EBCDIC  type )", Cancel (and the close box) "Unix Print
// ( ASCII type )".
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CPrintTypeDlg;
}

namespace lpd {

class CPrintTypeDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CPrintTypeDlg(QWidget* parent = nullptr);
    ~CPrintTypeDlg() override;

  private:
    std::unique_ptr<Ui::CPrintTypeDlg> ui_;
};

} // namespace lpd
