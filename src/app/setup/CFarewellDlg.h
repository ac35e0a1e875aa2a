// "Farewell" (dialog 1061): the uninstaller's last word.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CFarewellDlg;
}

namespace lpd {

class CFarewellDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CFarewellDlg(QWidget* parent = nullptr);
    ~CFarewellDlg() override;

  private:
    std::unique_ptr<Ui::CFarewellDlg> ui_;
};

} // namespace lpd
