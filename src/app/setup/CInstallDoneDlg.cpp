// The installer's last page.
#include "app/setup/CInstallDoneDlg.h"

#include <QFileInfo>
#include <QPushButton>

#include "app/setup/DetachedProcess.h"
#include "app/setup/SetupDriver.h"
#include "ui/DialogSupport.h"
#include "ui_CInstallDoneDlg.h"

namespace lpd {

CInstallDoneDlg::CInstallDoneDlg(const QString& readme, ProcessStarter& processes, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CInstallDoneDlg>()) {
    ui_->setupUi(this);
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
    // A viewer that cannot be started is not reported.
    connect(ui_->viewReadmeButton, &QPushButton::clicked, this, [readme, &processes] {
        processes.Start(QLatin1String(OPENER_PROGRAM), {readme}, QFileInfo(readme).absolutePath());
    });
    FinishDialog(*this);
}

CInstallDoneDlg::~CInstallDoneDlg() = default;

} // namespace lpd
