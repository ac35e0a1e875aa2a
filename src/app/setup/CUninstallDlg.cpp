// The uninstaller's first page.
#include "app/setup/CUninstallDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/FieldLimits.h"
#include "ui_CUninstallDlg.h"

namespace lpd {

// `homeDir` is held by reference and supplies the first text of the box.
CUninstallDlg::CUninstallDlg(QString& homeDir, MessageSink& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CUninstallDlg>()), homeDir_(homeDir),
      messages_(messages), picker_(ChooseDirectoryPicker()) {
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui_->id1001->setText(homeDir_);
    connect(ui_->idOK, &QPushButton::clicked, this, &CUninstallDlg::accept);
    connect(ui_->idCANCEL, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->id1065, &QPushButton::clicked, this, [this] {
        QString chosen;
        // The choice goes into the caller's string at once, before the page is confirmed. The box
        // is then refilled from it even if the picker was cancelled, which drops text typed but
        // not confirmed.
        if (picker_ && picker_(this, homeDir_, chosen)) homeDir_ = ChosenDirectory(chosen);
        ui_->id1001->setText(homeDir_);
    });
}

CUninstallDlg::~CUninstallDlg() = default;

// A text refused by the limit check keeps the page open. Otherwise the box's text, typed or
// browsed, replaces the caller's string before the dialog reports acceptance.
void CUninstallDlg::accept() {
    if (!CheckMaxChars(ui_->id1001, SETUP_PATH_MAX_CHARS, messages_)) return;
    homeDir_ = ui_->id1001->text();
    QDialog::accept();
}

} // namespace lpd
