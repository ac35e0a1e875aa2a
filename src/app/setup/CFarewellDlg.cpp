// The uninstaller's farewell.
#include "app/setup/CFarewellDlg.h"
#include "ui/DialogSupport.h"

#include <QPushButton>

#include "ui_CFarewellDlg.h"

namespace lpd {

CFarewellDlg::CFarewellDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CFarewellDlg>()) {
    ui_->setupUi(this);
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    FinishDialog(*this);
}

CFarewellDlg::~CFarewellDlg() = default;

} // namespace lpd
