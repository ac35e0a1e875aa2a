// "Job informations".
#include "ui/CJobInfoDlg.h"
#include "ui/DialogSupport.h"

#include "ui_CJobInfoDlg.h"

namespace lpd {

CJobInfoDlg::CJobInfoDlg(const JobInfo& info, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CJobInfoDlg>()) {
    ui_->setupUi(this);
    ui_->documentEdit->setText(info.document);
    ui_->queueEdit->setText(info.queue);
    ui_->ownerEdit->setText(info.owner);
    ui_->controlFileEdit->setText(info.controlFile);
    ui_->dataFileEdit->setText(info.dataFile);
    // Long paths show their end, where the file name is.
    for (QLineEdit* e : {ui_->controlFileEdit, ui_->dataFileEdit})
        e->setCursorPosition(int(e->text().size()));
    ui_->okButton->setFocus();
    FinishDialog(*this);
}

CJobInfoDlg::~CJobInfoDlg() = default;

} // namespace lpd
