// The installer's destination page.
#include "app/setup/CStartInstallDlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "app/setup/SetupDriver.h"
#include "ui/DialogSupport.h"
#include "ui/FieldLimits.h"
#include "ui_CStartInstallDlg.h"

namespace lpd {

// Runs the page that takes the destination directory and the Program Folder. The constructor
// copies both from the caller's fields into working strings; Browse changes only these copies, and
// ShowDirectories puts them in the edit boxes. The caller's fields are written in accept alone, so
// Cancel leaves them as they were. ChosenDirectory tidies what the picker returns for the
// destination.
DirectoryPicker ChooseDirectoryPicker() {
    return [](QWidget* parent, const QString& start, QString& path) {
        QString chosen = QFileDialog::getExistingDirectory(
            parent, QStringLiteral("Choose Directory"), start, QFileDialog::ShowDirsOnly);
        if (chosen.isEmpty()) return false;
        path = chosen;
        return true;
    };
}

QString ChosenDirectory(const QString& chosen) {
    QString path = QFileInfo(chosen).absoluteFilePath();
    if (path.endsWith(QLatin1String("/."))) path.chop(2);
    // A path of "/." is empty once its two characters are chopped, so it becomes the root, "/".
    if (path.isEmpty()) path = QStringLiteral("/");
    return path;
}

CStartInstallDlg::CStartInstallDlg(StartInstallFields& fields, MessageSink& messages,
                                   QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CStartInstallDlg>()), fields_(fields),
      messages_(messages), destDir_(fields.destDir), programFolder_(fields.programFolder),
      picker_(ChooseDirectoryPicker()) {
    ui_->setupUi(this);
    ui_->addIconCheck->setChecked(fields.addIcon);
    ui_->addStartupCheck->setChecked(fields.addStartup);
    ShowDirectories();
    connect(ui_->installButton, &QPushButton::clicked, this, &CStartInstallDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->destDirBrowseButton, &QPushButton::clicked, this,
            [this] { Browse(destDir_, true); });
    connect(ui_->programFolderBrowseButton, &QPushButton::clicked, this,
            [this] { Browse(programFolder_, false); });
    FinishDialog(*this);
}

// Defined here, where Ui::CStartInstallDlg is complete, because the unique_ptr has to delete it.
CStartInstallDlg::~CStartInstallDlg() = default;

void CStartInstallDlg::ShowDirectories() {
    ui_->destDirEdit->setText(destDir_);
    ui_->programFolderEdit->setText(programFolder_);
}

// The picker starts at the stored value, not at text typed in the box. A cancelled or missing
// picker leaves the field unchanged, and the boxes are still refreshed.
void CStartInstallDlg::Browse(QString& field, bool dropDot) {
    QString chosen;
    if (picker_ && picker_(this, field, chosen)) {
        chosen = dropDot ? ChosenDirectory(chosen) : QFileInfo(chosen).absoluteFilePath();
        field = chosen;
    }
    ShowDirectories();
}

void CStartInstallDlg::accept() {
    // Both checks come before the first write, so a text over the limit keeps the page open with
    // all four fields unchanged.
    if (!CheckMaxChars(ui_->destDirEdit, SETUP_PATH_MAX_CHARS, messages_)) return;
    if (!CheckMaxChars(ui_->programFolderEdit, SETUP_PATH_MAX_CHARS, messages_)) return;
    fields_.destDir = ui_->destDirEdit->text();
    fields_.programFolder = ui_->programFolderEdit->text();
    fields_.addIcon = ui_->addIconCheck->isChecked();
    fields_.addStartup = ui_->addStartupCheck->isChecked();
    QDialog::accept();
}

} // namespace lpd
