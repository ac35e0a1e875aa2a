// The installer's welcome page.
#include "app/setup/CWelcomeDlg.h"

#include <QFrame>
#include <QIcon>
#include <QPushButton>

#include "app/CFlameCtrl.h"
#include "ui/DialogSupport.h"
#include "ui_CWelcomeDlg.h"

namespace lpd {

namespace {
// Shows the welcome page and ties the flame animation to its visibility: the constructor sets up
// the widgets and the animation, showEvent starts it and hideEvent stops it.
constexpr int LOGO_SIZE = 48; // logo bitmap 138 is 48 by 48
}

CWelcomeDlg::CWelcomeDlg(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CWelcomeDlg>()) {
    ui_->setupUi(this);
    ui_->logoLabel->setPixmap(
        QIcon(QStringLiteral(":/icons/lpd.svg")).pixmap(LOGO_SIZE, LOGO_SIZE));
    FrameFlame(*ui_->flameFrame);
    animation_ = new FlameAnimation(*ui_->flame, this);
    connect(ui_->nextButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    FinishDialog(*this);
}

// Defined here, where Ui::CWelcomeDlg is complete, because the unique_ptr has to delete it.
CWelcomeDlg::~CWelcomeDlg() = default;

CFlameCtrl& CWelcomeDlg::Flame() {
    return *ui_->flame;
}

void CWelcomeDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt also sends a show event when a minimised window comes back, so an animation already
    // running is not begun again.
    if (!animation_->Running()) animation_->Begin();
}

void CWelcomeDlg::hideEvent(QHideEvent* event) {
    animation_->End();
    QDialog::hideEvent(event);
}

} // namespace lpd
