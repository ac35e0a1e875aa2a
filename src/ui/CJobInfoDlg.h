// "Job informations": where a job's files lie. Five read-only fields and OK; nothing
// entered in the dialog is kept.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CJobInfoDlg;
}

namespace lpd {

struct JobInfo {
    QString document;
    QString queue;
    QString owner;
    QString controlFile;
    QString dataFile;
};

class CJobInfoDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CJobInfoDlg(const JobInfo& info, QWidget* parent = nullptr);
    ~CJobInfoDlg() override;

  private:
    std::unique_ptr<Ui::CJobInfoDlg> ui_;
};

} // namespace lpd
