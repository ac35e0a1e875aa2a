// The overwrite question.
#include "app/setup/COverwriteDlg.h"
#include "ui/DialogSupport.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui_COverwriteDlg.h"

namespace lpd {

COverwriteDlg::COverwriteDlg(const QString& existingFile, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::COverwriteDlg>()) {
    ui_->setupUi(this);
    ui_->existingFileEdit->setText(existingFile);
    ui_->existingFileEdit->setCursorPosition(0);
    connect(ui_->yesButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->yesToAllButton, &QPushButton::clicked, this, [this] {
        yesToAll_ = true;
        accept();
    });
    connect(ui_->noButton, &QPushButton::clicked, this, &QDialog::reject);
    FinishDialog(*this);
}

COverwriteDlg::~COverwriteDlg() = default;

OverwriteAnswer COverwriteDlg::Answer() const {
    if (result() != QDialog::Accepted) return OverwriteAnswer::No;
    return yesToAll_ ? OverwriteAnswer::YesToAll : OverwriteAnswer::Yes;
}

} // namespace lpd
