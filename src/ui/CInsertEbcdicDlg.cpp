// "Insert EBCDIC value".
#include "ui/CInsertEbcdicDlg.h"

#include <QPushButton>

#include "ui/CEbcdicEditDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/DialogSupport.h"
#include "ui_CInsertEbcdicDlg.h"

namespace lpd {

CInsertEbcdicDlg::CInsertEbcdicDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CInsertEbcdicDlg>()) {
    ui_->setupUi(this);
    ui_->valueEdit->setMaxLength(EBCDIC_VALUE_MAX_CHARS);
    ui_->valueEdit->setMaximumWidth(ui_->valueEdit->fontMetrics().averageCharWidth() * 8);
    ui_->fieldLayout->addStretch(1);
    connect(ui_->addButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->abortButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_EBCDIC_EDITOR, this); });
    FinishDialog(*this);
}

CInsertEbcdicDlg::~CInsertEbcdicDlg() = default;

QString CInsertEbcdicDlg::Value() const {
    return ui_->valueEdit->text();
}

} // namespace lpd
