// The overwrite question.
#include "app/setup/COverwriteDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui_COverwriteDlg.h"

namespace lpd {

COverwriteDlg::COverwriteDlg(const QString& existingFile, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::COverwriteDlg>()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui_->id1001->setText(existingFile);
    ui_->id1001->setCursorPosition(0);
    connect(ui_->idOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->id1070, &QPushButton::clicked, this, [this] {
        yesToAll_ = true;
        accept();
    });
    connect(ui_->idCANCEL, &QPushButton::clicked, this, &QDialog::reject);
}

COverwriteDlg::~COverwriteDlg() = default;

OverwriteAnswer COverwriteDlg::Answer() const {
    if (result() != QDialog::Accepted) return OverwriteAnswer::No;
    return yesToAll_ ? OverwriteAnswer::YesToAll : OverwriteAnswer::Yes;
}

} // namespace lpd
