// "Select print type".
#include "ui/CPrintTypeDlg.h"

#include "ui_CPrintTypeDlg.h"

namespace lpd {

CPrintTypeDlg::CPrintTypeDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CPrintTypeDlg>()) {
    ui_->setupUi(this);
    connect(ui_->idOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->idCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The first sentence on one line; the hint wraps below it.
    QLabel* first = ui_->idTypeText;
    first->setMinimumWidth(first->fontMetrics().horizontalAdvance(first->text()) + 2);
    // Unix Print is the safe choice the text recommends: Enter picks it.
    ui_->idCancel->setFocus();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CPrintTypeDlg::~CPrintTypeDlg() = default;

} // namespace lpd
