// The uninstaller's farewell.
#include "app/setup/CFarewellDlg.h"

#include <QPushButton>

#include "ui_CFarewellDlg.h"

namespace lpd {

CFarewellDlg::CFarewellDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CFarewellDlg>()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    connect(ui_->idOK, &QPushButton::clicked, this, &QDialog::accept);
}

CFarewellDlg::~CFarewellDlg() = default;

} // namespace lpd
