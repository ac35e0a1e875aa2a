// "Insert EBCDIC value".
#include "ui/CInsertEbcdicDlg.h"

#include <QPushButton>

#include "ui/CEbcdicEditDlg.h"
#include "ui/CHelpWindow.h"
#include "ui_CInsertEbcdicDlg.h"

namespace lpd {

CInsertEbcdicDlg::CInsertEbcdicDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CInsertEbcdicDlg>()) {
    ui_->setupUi(this);
    ui_->id1001->setMaxLength(EBCDIC_VALUE_MAX_CHARS);
    ui_->id1001->setMaximumWidth(ui_->id1001->fontMetrics().averageCharWidth() * 8);
    ui_->fieldLayout->addStretch(1);
    connect(ui_->idOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->idCANCEL, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->id1045, &QPushButton::clicked, this,
            [this] { ShowHelp(HELP_EBCDIC_EDITOR, this); });
}

CInsertEbcdicDlg::~CInsertEbcdicDlg() = default;

QString CInsertEbcdicDlg::Value() const {
    return ui_->id1001->text();
}

} // namespace lpd
