// "Select print type".
#include "ui/CPrintTypeDlg.h"
#include "ui/DialogSupport.h"

#include "ui_CPrintTypeDlg.h"

namespace lpd {

CPrintTypeDlg::CPrintTypeDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CPrintTypeDlg>()) {
    ui_->setupUi(this);
    connect(ui_->as400Button, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->unixButton, &QPushButton::clicked, this, &QDialog::reject);
    // The first sentence on one line; the hint wraps below it.
    QLabel* first = ui_->typeText;
    first->setMinimumWidth(first->fontMetrics().horizontalAdvance(first->text()) + 2);
    // Unix Print is the safe choice the text recommends: Enter picks it.
    ui_->unixButton->setFocus();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    FinishDialog(*this);
}

CPrintTypeDlg::~CPrintTypeDlg() = default;

} // namespace lpd
