// "Job informations".
#include "ui/CJobInfoDlg.h"

#include "ui_CJobInfoDlg.h"

namespace lpd {

CJobInfoDlg::CJobInfoDlg(const JobInfo& info, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CJobInfoDlg>()) {
    ui_->setupUi(this);
    ui_->id1001->setText(info.document);
    ui_->id1002->setText(info.queue);
    ui_->id1003->setText(info.owner);
    ui_->id1004->setText(info.controlFile);
    ui_->id1005->setText(info.dataFile);
    // Long paths show their end, where the file name is.
    for (QLineEdit* e : {ui_->id1004, ui_->id1005})
        e->setCursorPosition(int(e->text().size()));
    ui_->idOK->setFocus();
}

CJobInfoDlg::~CJobInfoDlg() = default;

} // namespace lpd
