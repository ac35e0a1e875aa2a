// "Installation Completed" (dialog 1059): "View README file" opens the README in the
// desktop's viewer as a process of its own, so the page answers at once; "Ok" closes.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CInstallDoneDlg;
}

namespace lpd {

class ProcessStarter;

class CInstallDoneDlg : public QDialog {
    Q_OBJECT
  public:
    CInstallDoneDlg(const QString& readme, ProcessStarter& processes, QWidget* parent = nullptr);
    ~CInstallDoneDlg() override;

  private:
    std::unique_ptr<Ui::CInstallDoneDlg> ui_;
};

} // namespace lpd
