// The uninstaller's first page.
#include "app/setup/CUninstallDlg.h"

#include <QLineEdit>
#include <QPushButton>

#include "ui/DialogSupport.h"
#include "ui/FieldLimits.h"
#include "ui_CUninstallDlg.h"

namespace lpd {

// Asks for the directory to uninstall from: Browse puts the picked directory in homeDir_ at once,
// while text typed in the box reaches it only through accept.
CUninstallDlg::CUninstallDlg(QString& homeDir, MessageSink& messages, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CUninstallDlg>()), homeDir_(homeDir),
      messages_(messages), picker_(ChooseDirectoryPicker()) {
    ui_->setupUi(this);
    ui_->homeDirEdit->setText(homeDir_);
    connect(ui_->okButton, &QPushButton::clicked, this, &CUninstallDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->browseButton, &QPushButton::clicked, this, [this] {
        QString chosen;
        // A cancelled picker leaves homeDir_ alone; the box is then set back to it, replacing text
        // typed but not confirmed.
        if (picker_ && picker_(this, homeDir_, chosen)) homeDir_ = ChosenDirectory(chosen);
        ui_->homeDirEdit->setText(homeDir_);
    });
    FinishDialog(*this);
}

CUninstallDlg::~CUninstallDlg() = default;

void CUninstallDlg::accept() {
    // Text over the limit keeps the page open with homeDir_ unchanged.
    if (!CheckMaxChars(ui_->homeDirEdit, SETUP_PATH_MAX_CHARS, messages_)) return;
    homeDir_ = ui_->homeDirEdit->text();
    QDialog::accept();
}

} // namespace lpd
